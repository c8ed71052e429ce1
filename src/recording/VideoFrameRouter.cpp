#include "VideoFrameRouter.h"

#include "core/Clock.h"
#include "recording/VideoChunkWriter.h"

namespace quelton {

VideoFrameRouter::VideoFrameRouter() : m_lastAppendTime(Clock::current().now())
{
}

void VideoFrameRouter::append(const ScreenSampleBuffer &frame)
{
    std::shared_ptr<VideoChunkWriter> writer;
    {
        std::lock_guard lock(m_mutex);
        writer = m_writer;
    }
    if (!writer)
        return;
    // Outside the lock: the writer only queues the frame on its own thread.
    writer->append(frame);
    const QDateTime now = Clock::current().now();
    std::lock_guard lock(m_mutex);
    m_lastSampleBuffer = frame;
    m_lastAppendTime = now;
}

std::optional<ScreenSampleBuffer> VideoFrameRouter::lastSampleBuffer() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSampleBuffer;
}

QDateTime VideoFrameRouter::lastAppendTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastAppendTime;
}

std::shared_ptr<VideoChunkWriter> VideoFrameRouter::writer() const
{
    std::lock_guard lock(m_mutex);
    return m_writer;
}

void VideoFrameRouter::setWriter(std::shared_ptr<VideoChunkWriter> writer)
{
    std::shared_ptr<VideoChunkWriter> previous;
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_writer, std::move(writer));
    // `previous` is released after the lock (declared before the guard).
}

void VideoFrameRouter::reset()
{
    std::shared_ptr<VideoChunkWriter> previous;
    std::optional<ScreenSampleBuffer> previousFrame;
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_writer, nullptr);
    previousFrame = std::exchange(m_lastSampleBuffer, std::nullopt);
}

} // namespace quelton
