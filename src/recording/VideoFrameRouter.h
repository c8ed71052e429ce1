#pragma once

#include "recording/ScreenSampleBuffer.h"

#include <QDateTime>
#include <QImage>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quelton {

class VideoChunkWriter;

// Where captured screen frames meet the chunk writer that must receive them:
// frames arrive on the capture thread many times a second, repeated pictures
// come from the GUI thread (an unchanged screen, the heartbeat), and the
// writer is replaced on the GUI thread at every rotation and at stop. The
// router holds the current writer, the last picture and the time of the last
// frame handed to the writer.
//
// Every frame reaches the writer later in time than the one before it: a
// frame stamped at, before or within a millisecond after the last one routed
// is not sent (the writer would push it a frame ahead and run the chunk past
// its end). A rotation
// cuts at one instant: the old writer gets the picture on screen as its
// closing frame at that instant, the new one as its opening frame, and
// nothing stamped earlier reaches the new writer.
//
// Threads: append() from any thread (the capture thread); everything else on
// the GUI thread. `m_mutex` guards the fields below it; frames are handed to
// a writer under it (that only queues them), so the order in which the
// writer receives them is the order of their times.
class VideoFrameRouter
{
public:
    VideoFrameRouter();

    // Hands a frame with a picture to the current writer and remembers the
    // picture; without a writer the frame is dropped and not remembered.
    void append(const ScreenSampleBuffer &frame);

    // The capture reported an unchanged screen at `time` (or the heartbeat
    // fills a silence): the last picture is repeated at that time. The screen
    // is not silent either way, so the heartbeat need not fill in.
    void appendRepeated(std::chrono::nanoseconds time);

    std::optional<ScreenSampleBuffer> lastSampleBuffer() const;
    QDateTime lastAppendTime() const;

    std::shared_ptr<VideoChunkWriter> writer() const;
    // A new recording's first writer, or none (at stop).
    void setWriter(std::shared_ptr<VideoChunkWriter> writer);
    // Rotation, in two steps around the making of the new writer: the
    // current writer gets its closing frame at `time` (the capture clock) and
    // nothing after it; pictures arriving meanwhile are only remembered.
    void closeWriterAt(std::chrono::nanoseconds time);
    // The rotation failed: the current writer goes on.
    void reopenWriter();
    // `writer` begins at `time` with the picture on screen (closing the
    // current writer at `time` first, if closeWriterAt() was not called).
    void switchWriter(std::shared_ptr<VideoChunkWriter> writer, std::chrono::nanoseconds time);
    // At the end of a recording: no writer and no last frame, so nothing of
    // this recording is repeated into the next one (or another display's).
    void reset();

    // A QImage over the frame's pixels (no copy) that keeps them alive for as
    // long as the image or a copy of it exists. Any thread.
    static QImage retainedImage(const ScreenSampleBuffer &frame);

private:
    // Under the lock: sends the last picture at `time` if it is later than
    // what `writer` already has.
    bool sendLastPictureLocked(VideoChunkWriter &writer, std::chrono::nanoseconds time);
    bool isLaterThanLastRoutedLocked(std::chrono::nanoseconds time) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<VideoChunkWriter> m_writer;
    std::optional<std::chrono::nanoseconds> m_lastRoutedTime; // of m_writer
    bool m_isWriterClosed = false;                            // m_writer has had its closing frame
    std::optional<ScreenSampleBuffer> m_lastSampleBuffer;
    // The last picture as handed to writers: repeats send this very image,
    // so the encoder can tell it has converted it already.
    QImage m_lastImage;
    QDateTime m_lastAppendTime;
};

} // namespace quelton
