#include "SpeechFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quelton::test {

namespace {

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
}

QStringList normalisedWords(const QString &text)
{
    QString lower = text.toLower();
    lower.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

QString speakToWav(const QString &text, const QString &voice, const QString &path, double padSeconds)
{
    const QString raw = path + QStringLiteral(".flite.wav");
    run(QStringLiteral("flite"),
        {QStringLiteral("-voice"), voice, QStringLiteral("-t"), text, QStringLiteral("-o"), raw});
    const QString pad = QString::number(padSeconds);
    run(QStringLiteral("sox"),
        {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
         QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("pad"), pad, pad});
    QFile::remove(raw);
    return path;
}

QString speakToChunk(const QString &text, const QString &voice, const QString &path, double padSeconds)
{
    const QString wav = speakToWav(text, voice, path + QStringLiteral(".wav"), padSeconds);
    QStringList wavs{wav};
    joinToChunk(wavs, path);
    QFile::remove(wav);
    return path;
}

QString joinToChunk(const QStringList &wavs, const QString &path)
{
    QStringList arguments{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    QString filter;
    for (int i = 0; i < wavs.size(); ++i) {
        arguments << QStringLiteral("-i") << wavs[i];
        filter += QStringLiteral("[%1:a]").arg(i);
    }
    filter += QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(wavs.size());
    arguments << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map")
              << QStringLiteral("[out]") << QStringLiteral("-ar") << QStringLiteral("48000")
              << QStringLiteral("-c:a") << QStringLiteral("alac") << QStringLiteral("-f")
              << QStringLiteral("ipod") << path;
    run(QStringLiteral("ffmpeg"), arguments);
    return path;
}

double wordErrorRate(const QString &reference, const QString &hypothesis)
{
    const QStringList ref = normalisedWords(reference);
    const QStringList hyp = normalisedWords(hypothesis);
    if (ref.isEmpty())
        return hyp.isEmpty() ? 0.0 : 1.0;
    std::vector<int> previous(hyp.size() + 1);
    std::vector<int> current(hyp.size() + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            current[j] = std::min(
                {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return double(previous[hyp.size()]) / double(ref.size());
}

QList<DiarizedTurn> ScriptedDiarizer::process(const QString &wavPath, const DiarizerConfig &config,
                                              const CancelToken &)
{
    QFile file(wavPath);
    bool speechWav = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray header = file.read(44);
        speechWav = header.size() == 44 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE" &&
                    qFromLittleEndian<quint16>(header.constData() + 22) == 1 &&
                    qFromLittleEndian<quint32>(header.constData() + 24) == 16000 &&
                    qFromLittleEndian<quint16>(header.constData() + 34) == 16 &&
                    qFromLittleEndian<quint32>(header.constData() + 40) == quint32(file.size() - 44);
    }
    std::lock_guard guard(m_lock);
    m_lastPath = wavPath;
    m_lastWasSpeechWav = speechWav;
    m_lastConfig = config;
    return m_turns;
}

QString ScriptedDiarizer::lastPath() const
{
    std::lock_guard guard(m_lock);
    return m_lastPath;
}

bool ScriptedDiarizer::lastWasSpeechWav() const
{
    std::lock_guard guard(m_lock);
    return m_lastWasSpeechWav;
}

DiarizerConfig ScriptedDiarizer::lastConfig() const
{
    std::lock_guard guard(m_lock);
    return m_lastConfig;
}

} // namespace quelton::test
