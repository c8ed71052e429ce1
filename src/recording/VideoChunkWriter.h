#pragma once

#include "recording/VideoWriterError.h"
#include "store/DisplayInfo.h"
#include "store/RecordingSegment.h"
#include "store/RecordingSettings.h"

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quelton {

class SerialQueue;

// Encodes the screen frames of one display into one chunk file (fragmented
// MP4, one H.264 or HEVC track at scaledCaptureSize of the display) and,
// when finished, describes it as a RecordingSegment. A writer writes exactly
// one file and is then dropped.
//
// Time: the first frame is time zero of the file and later frames keep their
// distance from it; a frame at or before the previous one is placed one
// frame duration after it, so times always increase. Back-pressure: when
// more than about eight full-HD pictures wait for the encoder, a frame is
// dropped (counted and logged) instead of encoded late; the first frame of a
// chunk is never dropped.
//
// Threads:
// - construct, start(), finish() and destroy on one thread (the GUI thread);
// - append() from any thread: it only checks the recording flag and
//   schedules the work on the writer's own queue "com.quelt.videowriter";
// - everything touching the encoder and the counters runs on that queue,
//   one frame at a time, in the order handed in;
// - finish()'s future completes on that queue after every earlier frame.
//   Keep the writer alive until it has completed. Never destroy the writer
//   from its own queue (for example inside a continuation without context).
class VideoChunkWriter
{
public:
    struct Counters
    {
        int appended = 0; // frames the encoder accepted
        int dropped = 0;  // frames dropped because the encoder fell behind
        int failed = 0;   // frames the encoder refused
    };

    VideoChunkWriter(const QString &outputPath, const RecordingSettings &settings, const DisplayInfo &display,
                     std::optional<QDateTime> startTimeOverride = std::nullopt);
    ~VideoChunkWriter();
    VideoChunkWriter(const VideoChunkWriter &) = delete;
    VideoChunkWriter &operator=(const VideoChunkWriter &) = delete;

    // Creates the file and the encoder. Throws VideoWriterError, or the
    // MediaError of creating the file unchanged.
    void start();

    // Ties the capture clock to the wall clock: `captureTime` on the clock of
    // append()'s times is the moment `wallTime`. The chunk then starts at the
    // wall time of its first frame's capture rather than at the moment the
    // frame reached the writer's queue (a start time override still wins).
    // Call before the first append().
    void setTimeOrigin(const QDateTime &wallTime, std::chrono::nanoseconds captureTime);

    // One BGRA picture of the capture size (QImage::Format_RGB32/ARGB32)
    // with its capture time on a monotonic clock. Implicitly shared: no
    // pixel is copied here. Ignored when not recording.
    void append(const QImage &frame, std::chrono::nanoseconds presentationTime);

    // Called once, on the writer's queue, at the first failed write (a full
    // disk): the chunk cannot be completed. Set before start().
    void setFailureHandler(std::function<void(const QString &reason)> handler);

    // Ends the file. The future holds the chunk's RecordingSegment, or fails
    // with VideoWriterError (notRecording at once when not recording,
    // cannotGetFileSize) or the encoder's/muxer's MediaError.
    QFuture<RecordingSegment> finish();

    bool isRecording() const;
    QString outputPath() const;
    // Safe to read once finish() has completed.
    Counters counters() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace quelton
