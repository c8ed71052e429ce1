#include "ScreenGrabber.h"

#include "ShmSegment.h"

#include <xcb/shm.h>

#include <atomic>
#include <vector>

namespace quelton::x11 {

struct ScreenGrabber::Pool
{
    struct Slot
    {
        std::unique_ptr<ShmSegment> segment;
        std::atomic<bool> inUse{false};
    };
    std::vector<std::unique_ptr<Slot>> entries;
};

namespace {

void requireThirtyTwoBitPixels(const XcbConnection &connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    const uint8_t depth = connection.screen()->root_depth;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth && it.data->bits_per_pixel == 32)
            return;
    }
    throw X11Error(
        X11Error::Kind::missingExtension,
        QStringLiteral("The X screen's pixel format (depth %1) is not 32 bits per pixel").arg(depth));
}

} // namespace

ScreenGrabber::ScreenGrabber(std::shared_ptr<const XcbConnection> connection, int poolSize)
    : m_connection(std::move(connection))
{
    requireThirtyTwoBitPixels(*m_connection);
    if (ShmSegment::isUsable(*m_connection)) {
        m_pool = std::make_shared<Pool>();
        for (int i = 0; i < poolSize; ++i)
            m_pool->entries.push_back(std::make_unique<Pool::Slot>());
    }
}

ScreenGrabber::~ScreenGrabber() = default;

std::shared_ptr<GrabbedImage> ScreenGrabber::grab(const QRect &area)
{
    m_connection->throwIfBroken();
    return m_pool ? grabShared(area) : grabPlain(area);
}

std::shared_ptr<GrabbedImage> ScreenGrabber::grabShared(const QRect &area)
{
    const size_t bytes = size_t(area.width()) * size_t(area.height()) * 4;
    Pool::Slot *slot = nullptr;
    for (auto &candidate : m_pool->entries) {
        bool expected = false;
        if (candidate->inUse.compare_exchange_strong(expected, true)) {
            slot = candidate.get();
            break;
        }
    }
    if (!slot)
        return nullptr;
    // The slot's segment is only touched by its holder: this thread now.
    auto release = [pool = m_pool, slot](GrabbedImage *image) {
        delete image;
        slot->inUse.store(false, std::memory_order_release);
    };
    try {
        if (!slot->segment || slot->segment->size() < bytes)
            slot->segment = std::make_unique<ShmSegment>(m_connection, bytes);
    } catch (...) {
        slot->inUse.store(false);
        throw;
    }
    xcb_connection_t *c = m_connection->get();
    auto reply = adoptReply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, m_connection->root(), int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          slot->segment->id(), 0),
        nullptr));
    if (!reply) {
        slot->inUse.store(false);
        m_connection->throwIfBroken();
        throw X11Error(X11Error::Kind::requestFailed, QStringLiteral("The X server refused the screen grab"));
    }
    std::shared_ptr<GrabbedImage> image(new GrabbedImage, release);
    image->pixels = slot->segment->data();
    image->width = area.width();
    image->height = area.height();
    image->bytesPerLine = area.width() * 4;
    return image;
}

std::shared_ptr<GrabbedImage> ScreenGrabber::grabPlain(const QRect &area)
{
    xcb_connection_t *c = m_connection->get();
    xcb_get_image_reply_t *raw = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_connection->root(), int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    if (!raw) {
        m_connection->throwIfBroken();
        throw X11Error(X11Error::Kind::requestFailed, QStringLiteral("The X server refused the screen grab"));
    }
    auto reply = std::shared_ptr<xcb_get_image_reply_t>(raw, XcbFree());
    std::shared_ptr<GrabbedImage> image(new GrabbedImage, [reply](GrabbedImage *p) { delete p; });
    image->pixels = xcb_get_image_data(raw);
    image->width = area.width();
    image->height = area.height();
    image->bytesPerLine = area.width() * 4;
    return image;
}

} // namespace quelton::x11
