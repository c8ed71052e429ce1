#pragma once

#include "platform/media/PcmBuffer.h"
#include "recording/AudioWriterError.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quelton {

class SerialQueue;

// Writes the audio buffers of one source (microphone or system audio) into
// one chunk file: Apple Lossless in .m4a, 48 kHz, 2 channels, 16 bit. Every
// buffer, whatever its layout, is converted to that format; the file's clock
// is the number of samples converted, so buffers follow each other with no
// gap or overlap and capture times are not used. A writer writes exactly one
// file and is then dropped.
//
// Buffers are handed to the writer's queue in batches of at least
// kHandOffSeconds of audio (captures deliver every few tens of milliseconds;
// waking the queue for each would cost more than the work), so a kill loses
// at most that much more than the last fragment. finish() hands on whatever
// is waiting, so a finished file holds every buffer.
//
// Threads:
// - construct, start(), finish() and destroy on one thread (the GUI thread);
// - append() from any thread: it collects the buffer (m_pendingMutex) and at
//   most schedules the work on the writer's own queue "com.quelt.audiowriter";
// - conversion, encoding and the body of finish run on that queue, one
//   buffer at a time, in the order handed in; finish()'s future completes on
//   it. Keep the writer alive until then, and never destroy it from its queue.
class AudioChunkWriter
{
public:
    struct Result
    {
        QDateTime startTime;
        QDateTime endTime;
        qint64 fileSize = 0;
    };

    explicit AudioChunkWriter(const QString &outputPath);
    ~AudioChunkWriter();
    AudioChunkWriter(const AudioChunkWriter &) = delete;
    AudioChunkWriter &operator=(const AudioChunkWriter &) = delete;

    // Creates the file. Throws the MediaError of creating it unchanged, or
    // AudioWriterError(initializationFailed).
    void start();

    // One captured block of PCM in any layout; returns at once.
    void append(const PcmBuffer &buffer);

    // Called once, on the writer's queue, at the first failed write (a full
    // disk): the chunk cannot be completed. Set before start().
    void setFailureHandler(std::function<void(const QString &reason)> handler);

    // Ends the file. The future holds the chunk's times and size, or fails
    // with AudioWriterError: notRecording (at once), noSamples (no buffer
    // was ever written; the file is deleted) or writeFailed with the
    // encoder's or muxer's reason (the file is left as it is: its whole
    // fragments still decode).
    QFuture<Result> finish();

    bool isRecording() const;
    QString outputPath() const;
    // Output frames (48 kHz) written so far; safe to read once finish() completed.
    int64_t totalSamplesWritten() const;

    // The least audio handed to the queue at once.
    static constexpr double kHandOffSeconds = 0.2;

private:
    struct Core;
    void handOff(std::vector<PcmBuffer> batch); // m_pendingMutex held

    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialQueue> m_queue;
    std::mutex m_pendingMutex;
    std::vector<PcmBuffer> m_pending; // guarded by m_pendingMutex
    double m_pendingSeconds = 0;      // guarded by m_pendingMutex
};

} // namespace quelton
