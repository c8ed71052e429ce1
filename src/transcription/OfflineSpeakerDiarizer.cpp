#include "OfflineSpeakerDiarizer.h"

#include "core/AppPaths.h"
#include "ml/MlError.h"
#include "ml/speech/SpeakerDiarizer.h"
#include "transcription/SpeechRecognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <stdexcept>

namespace quelton {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

ml::DiarizerFolders toFolders(const QStringList &folders)
{
    if (folders.size() != 3)
        throw std::invalid_argument("three diarization model folders are needed");
    return ml::DiarizerFolders{fsPath(folders[0]), fsPath(folders[1]), fsPath(folders[2])};
}

bool hasNetworkFiles(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/config.json")).isFile() &&
           QFileInfo(folder + QStringLiteral("/model.safetensors")).isFile();
}

} // namespace

QStringList OfflineSpeakerDiarizer::repositoryIDs()
{
    return {QStringLiteral("aufklarer/Pyannote-Segmentation-MLX"),
            QStringLiteral("aufklarer/WeSpeaker-ResNet34-LM-MLX"),
            QStringLiteral("FinDIT-Studio/dia-models")};
}

QStringList OfflineSpeakerDiarizer::filePatterns(int repository)
{
    if (repository == 2)
        return {QStringLiteral("xvec_transform.npz"), QStringLiteral("plda.npz")};
    return {QStringLiteral("config.json"), QStringLiteral("model.safetensors")};
}

bool OfflineSpeakerDiarizer::hasFilesOf(int repository, const QString &folder)
{
    if (repository == 2)
        return ml::SpeakerDiarizer::findPldaFiles(fsPath(folder)).has_value();
    return hasNetworkFiles(folder);
}

QStringList OfflineSpeakerDiarizer::defaultModelFolders()
{
    QStringList folders;
    const QDir models(AppPaths::modelsFolder());
    for (const QString &repository : repositoryIDs())
        folders.append(models.filePath(repository));
    return folders;
}

bool OfflineSpeakerDiarizer::hasModelFiles(const QStringList &folders)
{
    // The PLDA is optional: without it the clustering is agglomerative only.
    return folders.size() == 3 && hasNetworkFiles(folders[0]) && hasNetworkFiles(folders[1]);
}

OfflineSpeakerDiarizer::OfflineSpeakerDiarizer(const QStringList &folders, size_t threads)
    : m_diarizer(ml::SpeakerDiarizer::load(toFolders(folders), threads))
{}

OfflineSpeakerDiarizer::~OfflineSpeakerDiarizer() = default;

std::vector<float> OfflineSpeakerDiarizer::readSpeechWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString()).toStdString());
    const QByteArray header = file.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        throw std::runtime_error(QFileInfo(path).fileName().toStdString() + " is not a WAV file");
    bool formatSeen = false;
    for (;;) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8)
            break;
        const quint32 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        const QByteArray id = chunk.left(4);
        if (id == "fmt ") {
            const QByteArray format = file.read(size);
            if (format.size() < 16 || qFromLittleEndian<quint16>(format.constData()) != 1 ||
                qFromLittleEndian<quint16>(format.constData() + 2) != 1 ||
                qFromLittleEndian<quint32>(format.constData() + 4) != 16000 ||
                qFromLittleEndian<quint16>(format.constData() + 14) != 16)
                throw std::runtime_error(QFileInfo(path).fileName().toStdString() +
                                         " is not 16 kHz mono 16-bit PCM");
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen)
                break;
            const QByteArray data = file.read(size);
            std::vector<float> samples(size_t(data.size() / 2));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(qFromLittleEndian<qint16>(data.constData() + 2 * i)) / 32768.0f;
            return samples;
        } else if (!file.seek(file.pos() + size + (size & 1))) {
            break;
        }
        if (id == "fmt " && (size & 1))
            file.read(1);
    }
    throw std::runtime_error(QFileInfo(path).fileName().toStdString() + " holds no 16-bit PCM audio");
}

QList<DiarizedTurn> OfflineSpeakerDiarizer::process(const QString &wavPath, const DiarizerConfig &config,
                                                    const CancelToken &cancel)
{
    const std::vector<float> samples = readSpeechWav(wavPath);
    ml::DiarizationOptions options;
    options.minSpeakers = size_t(std::max(1, config.minSpeakers));
    options.maxSpeakers = size_t(std::max(config.minSpeakers, config.maxSpeakers));
    options.threshold = config.clusteringThreshold;
    std::vector<ml::SpeakerTurn> turns;
    try {
        turns = m_diarizer->diarize(samples, options, [&cancel] { return cancel.isCancelled(); });
    } catch (const ml::MlError &error) {
        if (error.code() == ml::MlErrorCode::Cancelled)
            throw OperationCancelled();
        throw;
    }
    QList<DiarizedTurn> result;
    for (const ml::SpeakerTurn &turn : turns)
        result.append(DiarizedTurn{QString::number(turn.speaker), float(turn.start), float(turn.end)});
    return result;
}

} // namespace quelton
