#pragma once

#include "XcbConnection.h"

#include <QRect>

#include <cstdint>
#include <memory>

namespace quelton::x11 {

// The pixels of one grab: 32-bit BGRX rows. `pixels` stays valid (and its
// memory reserved for this image) until the last reference is dropped.
struct GrabbedImage
{
    uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

// Copies areas of the root window into memory. With MIT-SHM the server writes
// straight into a small pool of shared segments, which the images then hand on
// without a copy; a segment returns to the pool when its image is dropped.
// Without MIT-SHM (a remote display) it falls back to plain GetImage.
//
// Threads: grab() from one thread at a time (the capture thread); images may
// be dropped on any thread.
class ScreenGrabber
{
public:
    // Throws X11Error when the screen's pixels are not 32 bits wide.
    explicit ScreenGrabber(std::shared_ptr<const XcbConnection> connection, int poolSize = 6);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    // Grabs `area` (root-window coordinates). Returns null when every pooled
    // segment is still held by earlier images (the consumer is behind).
    // Throws X11Error when the connection broke or the server refused.
    std::shared_ptr<GrabbedImage> grab(const QRect &area);

    bool usesSharedMemory() const { return m_pool != nullptr; }

private:
    struct Pool;
    std::shared_ptr<GrabbedImage> grabShared(const QRect &area);
    std::shared_ptr<GrabbedImage> grabPlain(const QRect &area);

    std::shared_ptr<const XcbConnection> m_connection;
    std::shared_ptr<Pool> m_pool;
};

} // namespace quelton::x11
