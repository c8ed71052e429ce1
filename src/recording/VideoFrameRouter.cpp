#include "VideoFrameRouter.h"

#include "core/Clock.h"
#include "recording/VideoChunkWriter.h"

namespace quelton {

VideoFrameRouter::VideoFrameRouter() : m_lastAppendTime(Clock::current().now()) {}

QImage VideoFrameRouter::retainedImage(const ScreenSampleBuffer &frame)
{
    if (!frame.image)
        return QImage();
    // The picture lives in the grabber's memory; the image keeps a reference
    // to it for as long as the writer's queue holds the image.
    auto *owner = new std::shared_ptr<const ScreenImage>(frame.image);
    const ScreenImage &image = *frame.image;
    return QImage(
        image.pixels(), image.width(), image.height(), image.bytesPerLine(), QImage::Format_RGB32,
        [](void *info) { delete static_cast<std::shared_ptr<const ScreenImage> *>(info); }, owner);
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
    writer->append(retainedImage(frame), frame.presentationTime);
    const QDateTime now = Clock::current().now();
    std::lock_guard lock(m_mutex);
    m_lastSampleBuffer = frame;
    m_lastAppendTime = now;
}

void VideoFrameRouter::noteRepeatedFrame()
{
    const QDateTime now = Clock::current().now();
    std::lock_guard lock(m_mutex);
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
