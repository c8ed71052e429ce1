#include "EngineTestSupport.h"

#include "core/AppPaths.h"
#include "core/EventBus.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "support/StoreTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace quelton::test {

std::unique_ptr<RecordingManager> makeReadyManager(RecordingSettings settings)
{
    auto manager = std::make_unique<RecordingManager>(settings);
    await(manager->launchPipeline());
    return manager;
}

RecordingSegment makeRow(const QString &displayID, const QString &mediaType, double start, double end,
                         const QString &filePath, qint64 fileSize)
{
    // Kinds are matched the way the clean-up matches them ("Audio" too).
    const bool audio = mediaType.toLower().contains(QLatin1String("audio"));
    RecordingSegment row =
        makeRecording(QDateTime::fromMSecsSinceEpoch(qint64(start * 1000), Qt::UTC),
                      QDateTime::fromMSecsSinceEpoch(qint64(end * 1000), Qt::UTC),
                      audio ? QStringLiteral("audio") : QStringLiteral("video"), fileSize, filePath);
    row.displayID = displayID;
    row.mediaType = mediaType;
    return row;
}

QList<RecordingSegment> allRows(RecordingManager &manager)
{
    QList<RecordingSegment> rows = await(manager.databaseManager()->fetchAllRecordingsNewestFirst());
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QString writeChunkFile(const QString &name, qint64 bytes)
{
    const QString path = QDir(AppPaths::recordingsFolder()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
    return path;
}

LogCapture::LogCapture()
{
    setDiagnosticsLoggingEnabled(true);
    flushDebugLog();
    m_startOffset = QFileInfo(AppPaths::logFilePath()).size();
}

QStringList LogCapture::lines() const
{
    flushDebugLog();
    QFile file(AppPaths::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(m_startOffset);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(text); });
}

NotificationCounter::NotificationCounter(const QString &name) : m_count(std::make_shared<int>(0))
{
    m_connection = QObject::connect(&EventBus::instance(), &EventBus::posted,
                                    [count = m_count, name](const QString &posted, const QVariantMap &) {
                                        if (posted == name)
                                            ++*count;
                                    });
}

NotificationCounter::~NotificationCounter()
{
    QObject::disconnect(m_connection);
}

} // namespace quelton::test

namespace quelton::test {

TonePlayer::TonePlayer(const QString &sink, int frequencyHz, int seconds)
{
    const QString file = scratchDir() + QStringLiteral("/tone_%1.wav").arg(frequencyHz);
    QProcess::execute(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                       QStringLiteral("-c"), QStringLiteral("2"), file, QStringLiteral("synth"),
                       QString::number(seconds), QStringLiteral("sine"), QString::number(frequencyHz),
                       QStringLiteral("vol"), QStringLiteral("0.5")});
    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    m_process->waitForStarted();
}

TonePlayer::~TonePlayer()
{
    m_process->kill();
    m_process->waitForFinished();
}

ProbedChunk probeChunk(const QString &path)
{
    ProbedChunk result;
    const FfprobeOutput format =
        ffprobe(path, {QStringLiteral("-show_entries"), QStringLiteral("format=duration")});
    result.decodes = format.clean;
    result.durationSeconds = format.lines.value(0).toDouble();

    const FfprobeOutput packets =
        ffprobe(path, {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                       QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time")});
    for (const QByteArray &line : packets.lines) {
        bool ok = false;
        const double pts = line.toDouble(&ok);
        if (ok) {
            ++result.videoPackets;
            result.lastVideoPtsSeconds = std::max(result.lastVideoPtsSeconds, pts);
        }
    }
    return result;
}

QString chunkPath(const RecordingSegment &row)
{
    return QDir(AppPaths::recordingsFolder()).filePath(row.filePath);
}

RecordingSettings quickSettings()
{
    RecordingSettings settings;
    settings.frameRate = 2;
    settings.maxResolutionWidth = 320;
    settings.maxResolutionHeight = 180;
    settings.codec = VideoCodec::h264;
    return settings;
}

} // namespace quelton::test
