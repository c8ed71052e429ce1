#include "SpeakerDiarizationService.h"

#include "core/AppPaths.h"
#include "core/ProcessHeap.h"
#include "platform/hub/QueltHubDownloader.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"
#include "store/DebugLog.h"
#include "transcription/ErrorText.h"
#include "transcription/OfflineSpeakerDiarizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent>
#include <QtEndian>

#include <QCoro/QCoroFuture>

#include <array>

namespace quelton {

namespace {

constexpr int kWavSampleRate = 16000;
constexpr int kWavChannels = 1;
constexpr int kWavBitsPerSample = 16;
constexpr int kBlockFrames = 8192;
constexpr qint64 kWavHeaderBytes = 44;

QByteArray wavHeader(quint32 dataBytes)
{
    QByteArray header(kWavHeaderBytes, '\0');
    char *p = header.data();
    const auto put32 = [](char *at, quint32 v) { qToLittleEndian(v, at); };
    const auto put16 = [](char *at, quint16 v) { qToLittleEndian(v, at); };
    memcpy(p, "RIFF", 4);
    put32(p + 4, 36 + dataBytes);
    memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);
    put16(p + 20, 1); // linear PCM
    put16(p + 22, kWavChannels);
    put32(p + 24, kWavSampleRate);
    put32(p + 28, kWavSampleRate * kWavChannels * kWavBitsPerSample / 8);
    put16(p + 32, kWavChannels * kWavBitsPerSample / 8);
    put16(p + 34, kWavBitsPerSample);
    memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    return header;
}

void writeAll(QFile &file, const char *data, qint64 size)
{
    if (file.write(data, size) != size)
        throw MediaError(MediaError::Kind::WriteFailed,
                         QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), file.errorString()));
}

} // namespace

SpeakerDiarizationService::SpeakerDiarizationService(QObject *parent)
    : QObject(parent), m_loader(&SpeakerDiarizationService::loadInstalledModels),
      m_fetcher(&SpeakerDiarizationService::downloadMissingModels)
{}

SpeakerDiarizationService::~SpeakerDiarizationService()
{
    m_cancel.cancel();
}

void SpeakerDiarizationService::setModelLoader(ModelLoader loader)
{
    m_loader = std::move(loader);
}

void SpeakerDiarizationService::setModelFetcher(ModelFetcher fetcher)
{
    m_fetcher = std::move(fetcher);
}

std::shared_ptr<SpeakerDiarizer> SpeakerDiarizationService::loadInstalledModels()
{
    if (!OfflineSpeakerDiarizer::hasModelFiles())
        return nullptr;
    return std::make_shared<OfflineSpeakerDiarizer>();
}

QCoro::Task<bool> SpeakerDiarizationService::downloadMissingModels(CancelToken cancel)
{
    QueltHubDownloader downloader(AppPaths::modelsFolder());
    const QStringList repositories = OfflineSpeakerDiarizer::repositoryIDs();
    for (int i = 0; i < repositories.size(); ++i) {
        if (OfflineSpeakerDiarizer::hasFilesOf(i, downloader.repositoryFolder(repositories[i])))
            continue;
        debugLog(QStringLiteral("[diarize] Downloading ") + repositories[i] + QStringLiteral("..."));
        QCoro::Task<QString> downloading = downloader.download(
            repositories[i], std::nullopt, OfflineSpeakerDiarizer::filePatterns(i), false, {}, cancel);
        co_await std::move(downloading);
    }
    co_return true;
}

QCoro::Task<> SpeakerDiarizationService::fetchThenLoad()
{
    QPointer<SpeakerDiarizationService> self = this;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_fetching = done->future();
    auto finish = qScopeGuard([done] { done->finish(); });
    try {
        QCoro::Task<bool> fetching = m_fetcher(m_cancel);
        const bool fetched = co_await std::move(fetching);
        if (!self || !fetched)
            co_return;
        ModelLoader loader = m_loader;
        QFuture<std::shared_ptr<SpeakerDiarizer>> loading =
            QtConcurrent::run([loader]() -> std::shared_ptr<SpeakerDiarizer> { return loader(); });
        std::shared_ptr<SpeakerDiarizer> models = co_await loading;
        if (!self)
            co_return;
        if (models)
            adoptModels(std::move(models));
        else
            debugLog(QStringLiteral("[diarize] Models still incomplete after the download"));
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("[diarize] Failed to download models: ") +
                     ErrorText::describe(std::current_exception()));
    }
}

QCoro::Task<> SpeakerDiarizationService::prepareModels()
{
    if (m_preparation) {
        co_await *m_preparation;
        co_return;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_preparation = done->future();
    auto finish = qScopeGuard([done] { done->finish(); });
    if (m_diarizerModels)
        co_return;

    QPointer<SpeakerDiarizationService> self = this;
    debugLog(QStringLiteral("[diarize] Loading offline diarizer models..."));
    ModelLoader loader = m_loader;
    QFuture<std::shared_ptr<SpeakerDiarizer>> loading =
        QtConcurrent::run([loader]() -> std::shared_ptr<SpeakerDiarizer> { return loader(); });
    try {
        std::shared_ptr<SpeakerDiarizer> models = co_await loading;
        if (!self)
            co_return;
        if (models) {
            adoptModels(std::move(models));
        } else {
            debugLog(QStringLiteral("[diarize] Models are not downloaded yet; chunks are transcribed without "
                                    "speakers meanwhile"));
            // Not awaited: nothing at launch waits for the network.
            if (m_fetcher)
                fetchThenLoad();
        }
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("[diarize] Failed to prepare models: ") +
                     ErrorText::describe(std::current_exception()));
    }
}

void SpeakerDiarizationService::adoptModels(std::shared_ptr<SpeakerDiarizer> models)
{
    if (!models || m_diarizerModels)
        return;
    m_diarizerModels = std::move(models);
    debugLog(QStringLiteral("[diarize] ") + m_diarizerModels->name() + QStringLiteral(" models ready"));
    emit modelsReady();
}

QString SpeakerDiarizationService::workFileName(const QString &audioPath)
{
    const QString name = QFileInfo(audioPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    return stem + QStringLiteral("_diarize.wav");
}

QString SpeakerDiarizationService::convertToDiarizationWAV(const QString &audioPath,
                                                           const QString &workFolder)
{
    if (QFileInfo(audioPath).suffix().toLower() == QStringLiteral("wav"))
        return audioPath;
    if (!AppPaths::ensurePrivateDirectory(workFolder))
        throw MediaError(MediaError::Kind::WriteFailed,
                         QStringLiteral("Could not create the folder %1").arg(workFolder));
    const QString output = QDir(workFolder).filePath(workFileName(audioPath));
    QFile::remove(output);

    PcmFormat format;
    format.sampleRate = kWavSampleRate;
    format.channels = kWavChannels;
    format.sampleFormat = SampleFormat::Int16;
    format.interleaved = true;
    AudioReader reader(audioPath, format);

    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw MediaError(MediaError::Kind::WriteFailed,
                         QStringLiteral("%1: %2").arg(QFileInfo(output).fileName(), file.errorString()));
    const QByteArray placeholder = wavHeader(0);
    writeAll(file, placeholder.constData(), placeholder.size());
    std::array<int16_t, kBlockFrames> block{};
    quint64 dataBytes = 0;
    for (;;) {
        const int64_t frames = reader.read(std::span<int16_t>(block)); // throws on a read error
        if (frames <= 0)
            break;
        std::array<char, kBlockFrames * 2> bytes{};
        for (int64_t i = 0; i < frames; ++i)
            qToLittleEndian(block[size_t(i)], bytes.data() + 2 * i);
        writeAll(file, bytes.data(), frames * 2);
        dataBytes += quint64(frames) * 2;
    }
    if (dataBytes > 0xFFFFFFFFull - 36)
        throw MediaError(
            MediaError::Kind::WriteFailed,
            QStringLiteral("%1 is too long for a WAV file").arg(QFileInfo(audioPath).fileName()));
    const QByteArray header = wavHeader(quint32(dataBytes));
    if (!file.seek(0))
        throw MediaError(MediaError::Kind::WriteFailed, file.errorString());
    writeAll(file, header.constData(), header.size());
    if (!file.flush())
        throw MediaError(MediaError::Kind::WriteFailed, file.errorString());
    file.close();
    debugLog(QStringLiteral("[diarize] Conversion complete: %1 (%2 bytes)")
                 .arg(QFileInfo(output).fileName())
                 .arg(QFileInfo(output).size()));
    return output;
}

QCoro::Task<std::optional<QList<DiarizationSegment>>>
SpeakerDiarizationService::diarize(std::shared_ptr<SpeakerDiarizer> diarizer, DiarizerConfig config,
                                   QString audioPath)
{
    const QString workFolder = AppPaths::diarizationFolder();
    const CancelToken cancel = m_cancel;
    QPointer<SpeakerDiarizationService> self = this;
    struct Outcome
    {
        QList<DiarizedTurn> turns;
        QString processedName;
    };
    // The conversion and the diarizer both run off the GUI thread; the work
    // file is deleted as soon as the diarizer is done with it, failed or not.
    QFuture<Outcome> working = QtConcurrent::run([diarizer, config, audioPath, workFolder, cancel] {
        // Runs last: the chunk's samples and the models' activations are freed by then.
        const auto release = qScopeGuard(&ProcessHeap::releaseFreePages);
        const QString wav = convertToDiarizationWAV(audioPath, workFolder);
        const bool madeWorkFile = wav != audioPath;
        auto removeWorkFile = qScopeGuard([&] {
            if (madeWorkFile)
                QFile::remove(wav);
        });
        debugLog(QStringLiteral("[diarize] Processing: ") + QFileInfo(wav).fileName());
        return Outcome{diarizer->process(wav, config, cancel), QFileInfo(wav).fileName()};
    });
    try {
        const Outcome outcome = co_await working;
        QList<DiarizationSegment> segments;
        QSet<QString> speakers;
        for (const DiarizedTurn &turn : outcome.turns) {
            DiarizationSegment segment{double(turn.start), double(turn.end),
                                       QStringLiteral("SPEAKER_") + turn.speakerID};
            speakers.insert(segment.speaker);
            segments.append(segment);
        }
        const QString found =
            QStringLiteral("Found %1 segments, %2 speakers").arg(segments.size()).arg(speakers.size());
        debugLog(QStringLiteral("[diarize] ") + found);
        printLine(QStringLiteral("🔊 [diarize] ") + found);
        co_return segments;
    } catch (...) {
        const QString description = ErrorText::describe(std::current_exception());
        debugLog(QStringLiteral("[diarize] Error: ") + description);
        printLine(QStringLiteral("❌ [diarize] Error: ") + description);
        co_return std::nullopt;
    }
}

} // namespace quelton
