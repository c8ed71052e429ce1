#pragma once

#include "recording/ScreenSampleBuffer.h"

#include <QDateTime>
#include <QImage>

#include <memory>
#include <mutex>
#include <optional>

namespace quelton {

class VideoChunkWriter;

// Where captured screen frames meet the chunk writer that must receive them:
// frames arrive on the capture thread many times a second while the writer
// is replaced on the GUI thread at every rotation and at stop. The router
// holds the current writer and remembers the last frame routed and when, so
// the GUI thread can repeat it when the screen goes quiet and start a new
// chunk with it.
//
// Threads: append() from any thread (the capture thread); everything else on
// the GUI thread. `m_mutex` guards the three fields below it and is held only
// to read or replace them: never while a frame is handed to a writer.
class VideoFrameRouter
{
public:
    VideoFrameRouter();

    // Hands a frame with a picture to the current writer and remembers it;
    // without a writer the frame is dropped and not remembered.
    void append(const ScreenSampleBuffer &frame);

    // The capture reported an unchanged screen and the last picture was
    // repeated for it: the screen is not silent, so the heartbeat need not
    // fill in.
    void noteRepeatedFrame();

    std::optional<ScreenSampleBuffer> lastSampleBuffer() const;
    QDateTime lastAppendTime() const;

    std::shared_ptr<VideoChunkWriter> writer() const;
    void setWriter(std::shared_ptr<VideoChunkWriter> writer);
    // At the end of a recording: no writer and no last frame, so nothing of
    // this recording is repeated into the next one (or another display's).
    void reset();

    // A QImage over the frame's pixels (no copy) that keeps them alive for as
    // long as the image or a copy of it exists. Any thread.
    static QImage retainedImage(const ScreenSampleBuffer &frame);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<VideoChunkWriter> m_writer;
    std::optional<ScreenSampleBuffer> m_lastSampleBuffer;
    QDateTime m_lastAppendTime;
};

} // namespace quelton
