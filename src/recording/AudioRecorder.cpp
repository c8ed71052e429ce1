// The audio recorder: the microphone and the system audio start, rotate and
// stop together; every finished chunk becomes a row and is announced for
// transcription.
#include "AudioRecorder.h"

#include "core/Clock.h"
#include "platform/media/PcmBuffer.h"
#include "recording/AudioChunkWriter.h"
#include "recording/CaptureFactory.h"
#include "recording/ChunkKeeper.h"
#include "recording/MicCapture.h"
#include "recording/RecordingManagerError.h"
#include "recording/SystemAudioCapture.h"
#include "store/ChunkFileNames.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroFuture>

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

AudioRecorder::AudioRecorder(ChunkKeeper &chunks, QObject *parent) : QObject(parent), m_chunks(chunks) {}

AudioRecorder::~AudioRecorder()
{
    // The capture threads must not call into a recorder that is going away.
    if (m_systemAudioCapture)
        m_systemAudioCapture->setDelegate(nullptr);
    if (m_micCapture)
        m_micCapture->setDelegate(nullptr);
}

void AudioRecorder::setCaptureFactory(std::shared_ptr<CaptureFactory> factory)
{
    m_captureFactory = std::move(factory);
}

void AudioRecorder::setMicCapture(std::unique_ptr<MicCapture> capture)
{
    m_micCapture = std::move(capture);
}

void AudioRecorder::ensureMicCapture()
{
    if (!m_micCapture)
        m_micCapture = m_captureFactory->makeMicCapture();
}

// --- Start and stop ----------------------------------------------------------

void AudioRecorder::start()
{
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
        std::rethrow_exception(error);
    }
    m_isRecording = true;
}

void AudioRecorder::startRotation(std::chrono::milliseconds chunkInterval)
{
    m_rotationTimer = startRepeatingTimer(this, chunkInterval, [this] { rotateChunks(); });
}

QCoro::Task<> AudioRecorder::stop()
{
    if (!m_isRecording || m_isStopping)
        co_return;
    QPointer<AudioRecorder> self = this;
    m_isStopping = true;
    if (m_micCapture)
        m_micCapture->stopCapture();
    m_rotationTimer.reset();

    const std::optional<SavedAudioChunk> systemChunk = co_await finalizeCurrentSystemAudioChunk();
    if (!self)
        co_return;
    co_await finalizeCurrentMicChunk(systemChunk);
    if (!self)
        co_return;
    co_await stopSystemAudioCapture();
    if (!self)
        co_return;
    m_isRecording = false;
    m_isStopping = false;
}

// --- Rotation ----------------------------------------------------------------

QCoro::Task<> AudioRecorder::rotateChunks()
{
    // A tick queued before a stop must not make writers no stop finishes.
    if (!m_isRecording || m_isStopping || m_isRotating)
        co_return;
    m_isRotating = true;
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
    m_isRotating = false;
    co_return;
}

QCoro::Task<> AudioRecorder::finishRotatedAudioChunks(std::shared_ptr<AudioChunkWriter> oldSystemWriter,
                                                      QString oldSystemPath,
                                                      std::shared_ptr<AudioChunkWriter> oldMicWriter,
                                                      QString oldMicPath)
{
    QPointer<AudioRecorder> self = this;
    std::optional<SavedAudioChunk> systemChunk;
    if (oldSystemWriter && !oldSystemPath.isEmpty())
        systemChunk = co_await finalizeSystemAudioChunk(std::move(oldSystemWriter), oldSystemPath);
    if (self && oldMicWriter && !oldMicPath.isEmpty())
        co_await self->finalizeMicChunk(std::move(oldMicWriter), oldMicPath, systemChunk);
}

// --- Microphone chunks ---------------------------------------------------------

std::shared_ptr<AudioChunkWriter> AudioRecorder::startMicAudioChunk()
{
    const QDateTime start = Clock::current().now();
    const QString path =
        m_chunks.reserveFile(QDir(m_chunks.recordingsFolder()).filePath(microphoneChunkFileName(start)));
    m_currentMicPath = path;
    std::shared_ptr<AudioChunkWriter> writer = m_captureFactory->makeAudioChunkWriter(path);
    writer->setFailureHandler(m_chunks.writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return writer;
}

QCoro::Task<> AudioRecorder::finalizeCurrentMicChunk(std::optional<SavedAudioChunk> systemChunk)
{
    if (!m_micChunkWriter || m_currentMicPath.isEmpty())
        co_return;
    std::shared_ptr<AudioChunkWriter> writer = std::exchange(m_micChunkWriter, nullptr);
    const QString path = std::exchange(m_currentMicPath, QString());
    co_await finalizeMicChunk(std::move(writer), path, std::move(systemChunk));
}

QCoro::Task<std::optional<SavedAudioChunk>>
AudioRecorder::finishAndSaveAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path,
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

    QPointer<AudioRecorder> self = this;
    m_chunks.beginChunkFinish();
    auto end = qScopeGuard([self] {
        if (self)
            self->m_chunks.endChunkFinish();
    });

    AudioChunkWriter::Result result;
    try {
        result = co_await writer->finish();
    } catch (...) {
        if (self) {
            debugLog(finishFailed + describeError(std::current_exception()));
            self->m_chunks.salvageFailedChunk(path);
        }
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    const RecordingSegment row =
        audioRow(isMic ? QStringLiteral("microphone") : QStringLiteral("system_audio"), path, result,
                 writer->totalSamplesWritten());
    try {
        co_await m_chunks.database().insertRecording(row);
    } catch (...) {
        // Without its row the chunk cannot carry transcripts (and a system
        // chunk cannot be a microphone chunk's reference): nothing more is
        // done with it; the file stays for a later look.
        if (self) {
            debugLog(saveFailed + describeError(std::current_exception()));
            self->m_chunks.noteStoreFailure(std::current_exception());
        }
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    debugLog(saved.arg(result.fileSize));
    co_return SavedAudioChunk{row, path};
}

QCoro::Task<> AudioRecorder::finalizeMicChunk(std::shared_ptr<AudioChunkWriter> writer, QString path,
                                              std::optional<SavedAudioChunk> systemChunk)
{
    QPointer<AudioRecorder> self = this;
    QCoro::Task<std::optional<SavedAudioChunk>> saving =
        finishAndSaveAudioChunk(std::move(writer), path, AudioSource::microphone);
    const std::optional<SavedAudioChunk> saved = co_await std::move(saving);
    if (self && saved)
        emit micChunkSaved(*saved, systemChunk);
}

void AudioRecorder::handleMicSampleBuffer(const AudioSampleBuffer &buffer)
{
    // The data is shared, not copied; the GUI thread appends it to the writer
    // that is current when it gets there.
    QMetaObject::invokeMethod(
        this, [this, buffer] { appendMicBuffer(buffer); }, Qt::QueuedConnection);
}

void AudioRecorder::appendMicBuffer(const AudioSampleBuffer &buffer)
{
    if (m_micChunkWriter)
        m_micChunkWriter->append(toPcm(buffer));
}

// --- System audio ----------------------------------------------------------------

QCoro::Task<> AudioRecorder::startSystemAudioCapture()
{
    if (m_systemAudioCapture)
        co_return;
    QPointer<AudioRecorder> self = this;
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

QCoro::Task<> AudioRecorder::stopSystemAudioCapture()
{
    if (!m_systemAudioCapture)
        co_return;
    QPointer<AudioRecorder> self = this;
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

std::shared_ptr<AudioChunkWriter> AudioRecorder::startSystemAudioChunk()
{
    const QDateTime start = Clock::current().now();
    const QString path =
        m_chunks.reserveFile(QDir(m_chunks.recordingsFolder()).filePath(systemAudioChunkFileName(start)));
    m_currentSystemAudioPath = path;
    std::shared_ptr<AudioChunkWriter> writer = m_captureFactory->makeAudioChunkWriter(path);
    writer->setFailureHandler(m_chunks.writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    debugLog(QStringLiteral("🎙️ System Audio Writer started: ") + QFileInfo(path).fileName());
    return writer;
}

QCoro::Task<std::optional<SavedAudioChunk>> AudioRecorder::finalizeCurrentSystemAudioChunk()
{
    if (!m_systemAudioChunkWriter || m_currentSystemAudioPath.isEmpty())
        co_return std::nullopt;
    std::shared_ptr<AudioChunkWriter> writer = std::exchange(m_systemAudioChunkWriter, nullptr);
    const QString path = std::exchange(m_currentSystemAudioPath, QString());
    co_return co_await finalizeSystemAudioChunk(std::move(writer), path);
}

QCoro::Task<std::optional<SavedAudioChunk>>
AudioRecorder::finalizeSystemAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path)
{
    QPointer<AudioRecorder> self = this;
    QCoro::Task<std::optional<SavedAudioChunk>> saving =
        finishAndSaveAudioChunk(std::move(writer), std::move(path), AudioSource::systemAudio);
    std::optional<SavedAudioChunk> saved = co_await std::move(saving);
    if (!self || !saved)
        co_return std::nullopt;
    emit systemChunkSaved(*saved);
    co_return saved;
}

void AudioRecorder::handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer)
{
    if (m_systemAudioChunkWriter)
        m_systemAudioChunkWriter->append(toPcm(buffer));
    ++m_systemAudioSampleCount;
    if (m_systemAudioSampleCount == 1)
        debugLog(QStringLiteral("🔊 [SysAudioMgr] First system audio sample routed to writer"));
    if (m_systemAudioSampleCount % 100 == 0)
        debugLog(QStringLiteral("🔊 [SysAudioMgr] System audio samples: %1").arg(m_systemAudioSampleCount));
}

void AudioRecorder::handleSystemAudioError(const CaptureError &error)
{
    debugLog(QStringLiteral("❌ [SysAudioMgr] Error: ") + error.localizedDescription());
}

} // namespace quelton
