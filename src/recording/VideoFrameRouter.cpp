#include "VideoFrameRouter.h"

#include "core/Clock.h"
#include "recording/VideoChunkWriter.h"

namespace quelton {

namespace {

// Frames closer together than this are one moment to the writer (its clock
// counts in ticks of a millisecond or less) and the later one would be pushed
// a whole frame ahead: it is left out instead. This happens when a rotation
// or the heartbeat lands next to one of the capture's own frames.
constexpr std::chrono::nanoseconds kMinimumSpacing = std::chrono::milliseconds(1);

} // namespace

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
    const QDateTime now = Clock::current().now();
    std::lock_guard lock(m_mutex);
    if (!m_writer)
        return;
    // Remembered even when it comes too late for the chunk: the next
    // repeat shows it.
    m_lastSampleBuffer = frame;
    m_lastImage = retainedImage(frame);
    m_lastAppendTime = now;
    if (m_isWriterClosed || !isLaterThanLastRoutedLocked(frame.presentationTime))
        return;
    m_writer->append(m_lastImage, frame.presentationTime);
    m_lastRoutedTime = frame.presentationTime;
}

void VideoFrameRouter::appendRepeated(std::chrono::nanoseconds time)
{
    const QDateTime now = Clock::current().now();
    std::lock_guard lock(m_mutex);
    m_lastAppendTime = now;
    if (m_writer && !m_isWriterClosed)
        sendLastPictureLocked(*m_writer, time);
}

bool VideoFrameRouter::sendLastPictureLocked(VideoChunkWriter &writer, std::chrono::nanoseconds time)
{
    if (!m_lastSampleBuffer || !isLaterThanLastRoutedLocked(time))
        return false;
    writer.append(m_lastImage, time);
    m_lastRoutedTime = time;
    return true;
}

bool VideoFrameRouter::isLaterThanLastRoutedLocked(std::chrono::nanoseconds time) const
{
    return !m_lastRoutedTime || time >= *m_lastRoutedTime + kMinimumSpacing;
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
    m_lastRoutedTime.reset();
    m_isWriterClosed = false;
    // `previous` is released after the lock (declared before the guard).
}

void VideoFrameRouter::closeWriterAt(std::chrono::nanoseconds time)
{
    std::lock_guard lock(m_mutex);
    if (m_writer && !m_isWriterClosed)
        sendLastPictureLocked(*m_writer, time);
    m_isWriterClosed = true;
}

void VideoFrameRouter::reopenWriter()
{
    std::lock_guard lock(m_mutex);
    m_isWriterClosed = false;
}

void VideoFrameRouter::switchWriter(std::shared_ptr<VideoChunkWriter> writer, std::chrono::nanoseconds time)
{
    std::shared_ptr<VideoChunkWriter> previous;
    std::lock_guard lock(m_mutex);
    if (m_writer && !m_isWriterClosed)
        sendLastPictureLocked(*m_writer, time);
    previous = std::exchange(m_writer, std::move(writer));
    m_isWriterClosed = false;
    // Nothing stamped at or before the cut belongs to the new chunk.
    m_lastRoutedTime = time;
    if (m_writer && m_lastSampleBuffer)
        m_writer->append(m_lastImage, time);
}

void VideoFrameRouter::reset()
{
    std::shared_ptr<VideoChunkWriter> previous;
    std::optional<ScreenSampleBuffer> previousFrame;
    QImage previousImage;
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_writer, nullptr);
    m_lastRoutedTime.reset();
    m_isWriterClosed = false;
    previousFrame = std::exchange(m_lastSampleBuffer, std::nullopt);
    previousImage = std::exchange(m_lastImage, QImage());
}

} // namespace quelton
