#pragma once

#include "recording/MicCaptureDelegate.h"
#include "recording/SystemAudioCaptureDelegate.h"
#include "transcription/SavedAudioChunk.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quelton {

class AudioChunkWriter;
class CaptureFactory;
class ChunkKeeper;
class ClockTimer;
class MicCapture;
class SystemAudioCapture;

// Records the microphone and the system audio into chunk files that start,
// rotate and stop together, and saves every finished chunk as a `recordings`
// row. Each saved chunk is announced (a microphone chunk with the system
// chunk recorded with it, for the echo check) for transcription.
//
// The engine decides when to start and stop and publishes the state; this
// class only records. A system-audio capture that cannot start is logged and
// the microphone records on.
//
// Threads: the GUI thread, except handleMicSampleBuffer, which arrives on
// the capture thread and hands the buffer to the GUI thread.
class AudioRecorder : public QObject, public MicCaptureDelegate, public SystemAudioCaptureDelegate
{
    Q_OBJECT
public:
    explicit AudioRecorder(ChunkKeeper &chunks, QObject *parent = nullptr);
    ~AudioRecorder() override;

    // Where captures and writers come from. Set while nothing records.
    void setCaptureFactory(std::shared_ptr<CaptureFactory> factory);
    // The microphone capture, kept across stops; made from the factory by
    // the first start when none was handed over.
    void setMicCapture(std::unique_ptr<MicCapture> capture);
    MicCapture *micCapture() const { return m_micCapture.get(); }
    void ensureMicCapture();

    // Starts the microphone capture and both chunk writers. Throws when one
    // cannot start; nothing of it keeps running then.
    void start();
    // Starts the system-audio capture (its writer is already there).
    QCoro::Task<> startSystemAudioCapture();
    // Rotates both chunks every `chunkInterval` from now on.
    void startRotation(std::chrono::milliseconds chunkInterval);
    // Returns after both last chunks are finished and saved.
    QCoro::Task<> stop();
    // Closes both current chunks and opens the next two; when the new
    // writers cannot start, buffers are dropped until a later rotation, and
    // the old chunks are saved all the same.
    QCoro::Task<> rotateChunks();

    // Capture thread: the buffer goes to the current microphone writer on the
    // GUI thread.
    void handleMicSampleBuffer(const AudioSampleBuffer &buffer) override;
    // GUI thread.
    void handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer) override;
    void handleSystemAudioError(const CaptureError &error) override;

signals:
    // A microphone chunk was saved, with the system chunk of the same period
    // when that one was saved too.
    void micChunkSaved(const SavedAudioChunk &mic, const std::optional<SavedAudioChunk> &system);
    void systemChunkSaved(const SavedAudioChunk &system);

private:
    enum class AudioSource
    {
        microphone,
        systemAudio,
    };

    void appendMicBuffer(const AudioSampleBuffer &buffer);
    std::shared_ptr<AudioChunkWriter> startMicAudioChunk();
    std::shared_ptr<AudioChunkWriter> startSystemAudioChunk();
    QCoro::Task<> finalizeCurrentMicChunk(std::optional<SavedAudioChunk> systemChunk);
    QCoro::Task<> finalizeMicChunk(std::shared_ptr<AudioChunkWriter> writer, QString path,
                                   std::optional<SavedAudioChunk> systemChunk);
    QCoro::Task<> finishRotatedAudioChunks(std::shared_ptr<AudioChunkWriter> oldSystemWriter,
                                           QString oldSystemPath,
                                           std::shared_ptr<AudioChunkWriter> oldMicWriter,
                                           QString oldMicPath);
    QCoro::Task<> stopSystemAudioCapture();
    QCoro::Task<std::optional<SavedAudioChunk>> finalizeCurrentSystemAudioChunk();
    QCoro::Task<std::optional<SavedAudioChunk>>
    finalizeSystemAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path);
    // Finishes a chunk writer and saves its row; the saved chunk, or nothing
    // when either step failed (logged).
    QCoro::Task<std::optional<SavedAudioChunk>>
    finishAndSaveAudioChunk(std::shared_ptr<AudioChunkWriter> writer, QString path, AudioSource source);

    ChunkKeeper &m_chunks;
    std::shared_ptr<CaptureFactory> m_captureFactory;

    // The microphone and the system audio each have their writer and the
    // path of its file.
    std::unique_ptr<MicCapture> m_micCapture;
    std::unique_ptr<SystemAudioCapture> m_systemAudioCapture;
    std::shared_ptr<AudioChunkWriter> m_micChunkWriter;
    QString m_currentMicPath;
    std::shared_ptr<AudioChunkWriter> m_systemAudioChunkWriter;
    QString m_currentSystemAudioPath;
    int m_systemAudioSampleCount = 0;
    std::unique_ptr<ClockTimer> m_rotationTimer;
    bool m_isRecording = false;
    bool m_isStopping = false;
    bool m_isRotating = false;
};

} // namespace quelton
