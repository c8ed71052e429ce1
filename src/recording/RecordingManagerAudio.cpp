// Audio recording: the microphone and the system audio start, rotate and
// stop together; every finished chunk becomes a row and is handed to the
// echo check, transcription and the semantic index.
#include "RecordingManager.h"

#include "recording/ChunkKeeper.h"

#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PcmBuffer.h"
#include "platform/session/ProcessActivity.h"
#include "recording/AudioChunkWriter.h"
#include "recording/AudioWindowMatcher.h"
#include "recording/CaptureFactory.h"
#include "recording/ChunkFileReservation.h"
#include "recording/MicCapture.h"
#include "recording/SystemAudioCapture.h"
#include "store/ChunkFileNames.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "transcription/AudioTranscriptionService.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

namespace quelton {

namespace {

constexpr int kChunkSampleRate = 48000;

// The file's clock is its sample count, so its sound ends at the finish and
// begins that long before it. When the source delivered its first buffer
// late (a sound server waking up), the writer's start lies earlier than the
// first sound; the row then starts where the sound does, so the row's times
// match the file.
QDateTime audioStart(const AudioChunkWriter::Result &result, int64_t samplesWritten)
{
    const qint64 soundMs = samplesWritten * 1000 / kChunkSampleRate;
    const QDateTime soundStart = result.endTime.addMSecs(-soundMs);
    return soundStart > result.startTime ? soundStart : result.startTime;
}

RecordingSegment audioRow(const QString &displayID, const QString &path,
                          const AudioChunkWriter::Result &result, int64_t samplesWritten)
{
    RecordingSegment row;
    row.id = RecordingSegment::makeID();
    row.displayID = displayID;
    row.startTime = audioStart(result, samplesWritten);
    row.endTime = result.endTime;
    row.filePath = QFileInfo(path).fileName();
    row.fileSize = result.fileSize;
    row.codec = QStringLiteral("aac");
    row.mediaType = QStringLiteral("audio");
    return row;
}

// Captured audio as the chunk writer takes it (the samples are shared, not
// copied).
PcmBuffer toPcm(const AudioSampleBuffer &buffer)
{
    PcmFormat format;
    format.sampleRate = buffer.sampleRate;
    format.channels = buffer.channels;
    format.sampleFormat = buffer.format == AudioSampleFormat::s16   ? SampleFormat::Int16
                          : buffer.format == AudioSampleFormat::f32 ? SampleFormat::Float32
                                                                    : SampleFormat::Invalid;
    format.interleaved = true;
    PcmBuffer pcm = PcmBuffer::interleaved(format, buffer.data);
    pcm.frameCount = buffer.frameCount;
    return pcm;
}

} // namespace

namespace {

// A writer of a start that failed: finished without keeping anything.
QCoro::Task<> discardWriter(std::shared_ptr<AudioChunkWriter> writer, QString path)
{
    try {
        co_await writer->finish();
    } catch (...) {
    }
    QFile::remove(path);
}

} // namespace

// --- Start and stop ----------------------------------------------------------

QCoro::Task<> RecordingManager::startAudioRecording()
{
    if (AppConfigManager::shared()->isUpdateRequired()) {
        printLine(QStringLiteral("🚫 Audio recording blocked: Hard Update Required"));
        co_return;
    }
    if (m_isRecordingAudio || m_isStartingAudioRecording || m_isStoppingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    setIsStartingAudioRecording(true);
    const bool ready = co_await readyToRecord();
    if (!self)
        co_return;
    if (!ready) {
        setIsStartingAudioRecording(false);
        co_return;
    }
    if (!m_micCapture)
        m_micCapture = m_captureFactory->makeMicCapture();

    auto probeMicrophone = [factory = m_captureFactory] { return factory->microphoneAvailable(); };
    QFuture<bool> probing = QtConcurrent::run(probeMicrophone);
    const bool authorized = co_await probing;
    if (!self)
        co_return;
    if (!authorized) {
        // Asking again probes again (Linux shows no prompt), off the GUI
        // thread like the first probe.
        QFuture<bool> requesting = QtConcurrent::run(probeMicrophone);
        const bool granted = co_await requesting;
        if (!self)
            co_return;
        if (!granted) {
            debugLog(QStringLiteral("❌ Microphone permission denied"));
            setIsStartingAudioRecording(false);
            co_return;
        }
    }

    setIsRecordingAudio(true);
    applyProcessActivityRule();
    try {
        m_micCapture->startCapture();
        m_micCapture->setDelegate(this);
        m_micChunkWriter = startMicAudioChunk();
        if (!m_systemAudioChunkWriter) {
            m_systemAudioSampleCount = 0;
            m_systemAudioChunkWriter = startSystemAudioChunk();
        }
    } catch (...) {
        const auto error = std::current_exception();
        // Nothing of a failed start keeps running: the capture stops and a
        // writer already made is discarded with its empty file.
        m_micCapture->setDelegate(nullptr);
        m_micCapture->stopCapture();
        if (m_micChunkWriter)
            discardWriter(std::exchange(m_micChunkWriter, nullptr),
                          std::exchange(m_currentMicPath, QString()));
        if (m_systemAudioChunkWriter) {
            discardWriter(std::exchange(m_systemAudioChunkWriter, nullptr),
                          std::exchange(m_currentSystemAudioPath, QString()));
        }
        m_currentMicPath.clear();
        m_currentSystemAudioPath.clear();
        setIsRecordingAudio(false);
        applyProcessActivityRule();
        setIsStartingAudioRecording(false);
        setError(asRecordingManagerError(error));
        debugLog(QStringLiteral("Failed to start audio recording: ") + describeError(error));
        co_return;
    }
    co_await startSystemAudioCapture();
    if (!self)
        co_return;
    startAudioRotationTimer();
    setIsStartingAudioRecording(false);
    debugLog(QStringLiteral("🎙️ Audio recording started"));
}

QCoro::Task<> RecordingManager::stopAudioRecording(bool isInterruption)
{
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_shouldResumeAudioRecordingAfterInterruption = false;
    m_isStoppingAudioRecording = true;
    if (m_micCapture)
        m_micCapture->stopCapture();
    m_audioRotationTimer.reset();

    const std::optional<SavedAudioChunk> systemChunk = co_await finalizeCurrentSystemAudioChunk();
    if (!self)
        co_return;
    co_await finalizeCurrentAudioChunk(systemChunk);
    if (!self)
        co_return;
    co_await stopSystemAudioCapture();
    if (!self)
        co_return;
    setIsRecordingAudio(false);
    m_isStoppingAudioRecording = false;
    applyProcessActivityRule();
    debugLog(QStringLiteral("🎙️ Audio recording stopped"));
}

// --- Rotation ----------------------------------------------------------------

void RecordingManager::startAudioRotationTimer()
{
    m_audioRotationTimer = makeRepeatingTimer(chunkInterval(), [this] { rotateAudioChunk(); });
}

QCoro::Task<> RecordingManager::rotateAudioChunk()
{
    // A tick queued before a stop must not make writers no stop finishes.
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    if (m_isRotatingAudioChunk)
        co_return;
    m_isRotatingAudioChunk = true;
    std::shared_ptr<AudioChunkWriter> oldMic = std::exchange(m_micChunkWriter, nullptr);
    QString oldMicPath = std::exchange(m_currentMicPath, QString());
    std::shared_ptr<AudioChunkWriter> oldSystem = std::exchange(m_systemAudioChunkWriter, nullptr);
    QString oldSystemPath = std::exchange(m_currentSystemAudioPath, QString());

    try {
        m_systemAudioChunkWriter = startSystemAudioChunk();
        m_micChunkWriter = startMicAudioChunk();
        debugLog(QStringLiteral("🎙️ Rotated audio chunk (Mic+System) - Zero Gap"));
    } catch (...) {
        // Buffers are dropped until a later rotation makes new writers; the
        // old chunks are finished and saved all the same.
        debugLog(QStringLiteral("Failed to rotate audio chunk: ") + describeError(std::current_exception()));
    }
    finishRotatedAudioChunks(std::move(oldSystem), std::move(oldSystemPath), std::move(oldMic),
                             std::move(oldMicPath));
    m_isRotatingAudioChunk = false;
    co_return;
}

QCoro::Task<> RecordingManager::finishRotatedAudioChunks(std::shared_ptr<AudioChunkWriter> oldSystemWriter,
                                                         QString oldSystemPath,
                                                         std::shared_ptr<AudioChunkWriter> oldMicWriter,
                                                         QString oldMicPath)
{
    QPointer<RecordingManager> self = this;
    std::optional<SavedAudioChunk> systemChunk;
    if (oldSystemWriter && !oldSystemPath.isEmpty())
        systemChunk = co_await finalizeSystemAudioChunk(std::move(oldSystemWriter), oldSystemPath);
    if (self && oldMicWriter && !oldMicPath.isEmpty())
        co_await self->finalizeAudioChunk(std::move(oldMicWriter), oldMicPath, systemChunk);
}

// --- Microphone chunks ---------------------------------------------------------

std::shared_ptr<AudioChunkWriter> RecordingManager::startMicAudioChunk()
{
    const QDateTime start = Clock::current().now();
    const QString path =
        m_chunks->reserveFile(QDir(m_recordingsFolder).filePath(microphoneChunkFileName(start)));
    m_currentMicPath = path;
    std::shared_ptr<AudioChunkWriter> writer = m_captureFactory->makeAudioChunkWriter(path);
    writer->setFailureHandler(m_chunks->writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return writer;
}

QCoro::Task<> RecordingManager::finalizeCurrentAudioChunk(std::optional<SavedAudioChunk> systemChunk)
{
    if (!m_micChunkWriter || m_currentMicPath.isEmpty())
        co_return;
    std::shared_ptr<AudioChunkWriter> writer = std::exchange(m_micChunkWriter, nullptr);
    const QString path = std::exchange(m_currentMicPath, QString());
    co_await finalizeAudioChunk(std::move(writer), path, std::move(systemChunk));
}

QCoro::Task<std::optional<SavedAudioChunk>>
RecordingManager::finishAndSaveAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path,
                                          AudioSource source)
{
    // The two kinds differ only in their row's display id and their log texts.
    const bool isMic = source == AudioSource::microphone;
    const QString finishFailed = isMic ? QStringLiteral("❌ Failed to finish audio chunk: ")
                                       : QStringLiteral("Failed to save system audio: ");
    const QString saveFailed = isMic ? QStringLiteral("❌ Failed to save audio chunk: ")
                                     : QStringLiteral("Failed to save system audio: ");
    const QString saved = isMic ? QStringLiteral("✅ Audio chunk finished and saved: %1 bytes")
                                : QStringLiteral("Saved system audio segment: %1 bytes");

    QPointer<RecordingManager> self = this;
    m_chunks->beginChunkFinish();
    auto end = qScopeGuard([self] {
        if (self)
            self->m_chunks->endChunkFinish();
    });

    AudioChunkWriter::Result result;
    try {
        result = co_await writer->finish();
    } catch (...) {
        if (self) {
            debugLog(finishFailed + describeError(std::current_exception()));
            self->m_chunks->salvageFailedChunk(path);
        }
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    const RecordingSegment row =
        audioRow(isMic ? QStringLiteral("microphone") : QStringLiteral("system_audio"), path, result,
                 writer->totalSamplesWritten());
    try {
        co_await m_databaseManager->insertRecording(row);
    } catch (...) {
        // Without its row the chunk cannot carry transcripts (and a system
        // chunk cannot be a microphone chunk's reference): nothing more is
        // done with it; the file stays for a later look.
        if (self) {
            debugLog(saveFailed + describeError(std::current_exception()));
            self->m_chunks->noteStoreFailure(std::current_exception());
        }
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    debugLog(saved.arg(result.fileSize));
    co_return SavedAudioChunk{row, path};
}

QCoro::Task<> RecordingManager::finalizeAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path,
                                                   std::optional<SavedAudioChunk> systemChunk)
{
    QPointer<RecordingManager> self = this;
    QCoro::Task<std::optional<SavedAudioChunk>> saving =
        finishAndSaveAudioChunk(std::move(writer), path, AudioSource::microphone);
    const std::optional<SavedAudioChunk> saved = co_await std::move(saving);
    if (self && saved)
        m_transcriptJobs->transcribeMicChunk(*saved, std::move(systemChunk));
}

void RecordingManager::handleMicSampleBuffer(const AudioSampleBuffer &buffer)
{
    // The data is shared, not copied; the GUI thread appends it to the writer
    // that is current when it gets there.
    QMetaObject::invokeMethod(
        this, [this, buffer] { appendMicBuffer(buffer); }, Qt::QueuedConnection);
}

void RecordingManager::appendMicBuffer(const AudioSampleBuffer &buffer)
{
    if (m_micChunkWriter)
        m_micChunkWriter->append(toPcm(buffer));
}

// --- System audio ----------------------------------------------------------------

QCoro::Task<> RecordingManager::startSystemAudioCapture()
{
    if (m_systemAudioCapture)
        co_return;
    QPointer<RecordingManager> self = this;
    std::unique_ptr<SystemAudioCapture> capture = m_captureFactory->makeSystemAudioCapture();
    capture->setDelegate(this);
    try {
        capture->startCapture();
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("Failed to start system audio capture: ") +
                     describeError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    m_systemAudioCapture = std::move(capture);
    debugLog(QStringLiteral("[RecordingManager] Started dedicated System Audio manager via ") +
             (m_systemAudioCapture->usesFallback() ? QStringLiteral("the default output's monitor")
                                                   : QStringLiteral("per-application streams")));
}

QCoro::Task<> RecordingManager::stopSystemAudioCapture()
{
    if (!m_systemAudioCapture)
        co_return;
    QPointer<RecordingManager> self = this;
    try {
        m_systemAudioCapture->stopCapture();
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("Failed to stop system audio capture: ") +
                     describeError(std::current_exception()));
    }
    if (!self)
        co_return;
    m_systemAudioCapture->setDelegate(nullptr);
    m_systemAudioCapture.reset();
}

std::shared_ptr<AudioChunkWriter> RecordingManager::startSystemAudioChunk()
{
    const QDateTime start = Clock::current().now();
    const QString path =
        m_chunks->reserveFile(QDir(m_recordingsFolder).filePath(systemAudioChunkFileName(start)));
    m_currentSystemAudioPath = path;
    std::shared_ptr<AudioChunkWriter> writer = m_captureFactory->makeAudioChunkWriter(path);
    writer->setFailureHandler(m_chunks->writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    debugLog(QStringLiteral("🎙️ System Audio Writer started: ") + QFileInfo(path).fileName());
    return writer;
}

QCoro::Task<std::optional<SavedAudioChunk>> RecordingManager::finalizeCurrentSystemAudioChunk()
{
    if (!m_systemAudioChunkWriter || m_currentSystemAudioPath.isEmpty())
        co_return std::nullopt;
    std::shared_ptr<AudioChunkWriter> writer = std::exchange(m_systemAudioChunkWriter, nullptr);
    const QString path = std::exchange(m_currentSystemAudioPath, QString());
    co_return co_await finalizeSystemAudioChunk(std::move(writer), path);
}

QCoro::Task<std::optional<SavedAudioChunk>>
RecordingManager::finalizeSystemAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path)
{
    QPointer<RecordingManager> self = this;
    QCoro::Task<std::optional<SavedAudioChunk>> saving =
        finishAndSaveAudioChunk(std::move(writer), std::move(path), AudioSource::systemAudio);
    std::optional<SavedAudioChunk> saved = co_await std::move(saving);
    if (!self || !saved)
        co_return std::nullopt;
    m_transcriptJobs->transcribeSystemChunk(*saved);
    co_return saved;
}

void RecordingManager::handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer)
{
    if (m_systemAudioChunkWriter)
        m_systemAudioChunkWriter->append(toPcm(buffer));
    ++m_systemAudioSampleCount;
    if (m_systemAudioSampleCount == 1)
        debugLog(QStringLiteral("🔊 [SysAudioMgr] First system audio sample routed to writer"));
    if (m_systemAudioSampleCount % 100 == 0)
        debugLog(QStringLiteral("🔊 [SysAudioMgr] System audio samples: %1").arg(m_systemAudioSampleCount));
}

void RecordingManager::handleSystemAudioError(const CaptureError &error)
{
    debugLog(QStringLiteral("❌ [SysAudioMgr] Error: ") + error.localizedDescription());
}

} // namespace quelton
