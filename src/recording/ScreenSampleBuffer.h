#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quelton {

// Pixels of one captured screen frame: 32-bit BGRA rows (the fourth byte of
// each pixel is padding, as on the X server's 24-bit visual). The memory is
// owned by whoever made the frame (a shared-memory segment of the grabber or a
// scaled copy) and is released when the last ScreenImage reference goes away,
// so frames are handed on without copying.
//
// Threads: immutable after construction; any thread may read it and drop it.
class ScreenImage
{
public:
    ScreenImage(const uint8_t *pixels, int width, int height, int bytesPerLine, std::shared_ptr<void> owner)
        : m_pixels(pixels), m_width(width), m_height(height), m_bytesPerLine(bytesPerLine),
          m_owner(std::move(owner))
    {}

    const uint8_t *pixels() const { return m_pixels; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerLine() const { return m_bytesPerLine; }

    // A QImage over the same memory (no copy); valid while this object lives.
    QImage wrapped() const
    {
        return QImage(m_pixels, m_width, m_height, m_bytesPerLine, QImage::Format_RGB32);
    }

private:
    const uint8_t *m_pixels;
    int m_width;
    int m_height;
    int m_bytesPerLine;
    std::shared_ptr<void> m_owner; // keeps the pixel memory alive
};

// Kinds of output a capture stream delivers. The screen capture delivers only
// `screen`; the value travels with every buffer so a delegate can tell.
enum class CaptureOutputType
{
    screen = 0,
    audio = 1,
};

// What a frame reports about the screen: `complete` carries a new picture;
// `idle` means nothing changed since the previous frame (no picture); the
// others mean the display gave no usable picture. Values as the frame-status
// filter knows them.
enum class ScreenFrameStatus
{
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5,
};

// One frame of the screen capture, as the capture thread hands it to its
// delegate. `image` is null for frames without a picture (idle frames).
//
// `presentationTime` is the capture instant on the monotonic clock
// (std::chrono::steady_clock, since its epoch); `frameIndex` counts the frame
// deadlines since the capture started, so a skipped deadline shows as a gap.
struct ScreenSampleBuffer
{
    std::optional<ScreenFrameStatus> status;
    std::shared_ptr<const ScreenImage> image;
    std::chrono::nanoseconds presentationTime{0};
    int64_t frameIndex = 0;

    bool hasImage() const { return image != nullptr; }
};

} // namespace quelton
