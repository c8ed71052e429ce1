#include "CursorOverlay.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>

namespace quelton::x11 {

CursorOverlay::CursorOverlay(const XcbConnection &connection) : m_connection(connection)
{
    if (!connection.hasExtension(&xcb_xfixes_id))
        return;
    auto version = adoptReply(xcb_xfixes_query_version_reply(
        connection.get(), xcb_xfixes_query_version(connection.get(), 4, 0), nullptr));
    m_available = version && version->major_version >= 1;
}

bool CursorOverlay::refresh()
{
    if (!m_available)
        return false;
    xcb_connection_t *c = m_connection.get();
    auto reply = adoptReply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply)
        return false;
    m_position = QPoint(reply->x, reply->y);
    m_hotspot = QPoint(reply->xhot, reply->yhot);
    if (reply->cursor_serial != m_serial || m_argb.empty()) {
        m_serial = reply->cursor_serial;
        m_width = reply->width;
        m_height = reply->height;
        const uint32_t *image = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
        m_argb.assign(image, image + std::min(length, m_width * m_height));
        m_argb.resize(size_t(m_width) * size_t(m_height), 0);
    }
    return true;
}

void CursorOverlay::drawInto(uint8_t *pixels, int width, int height, int bytesPerLine, QPoint origin) const
{
    if (m_argb.empty())
        return;
    const int left = m_position.x() - m_hotspot.x() - origin.x();
    const int top = m_position.y() - m_hotspot.y() - origin.y();
    const int x0 = std::max(0, -left), x1 = std::min(m_width, width - left);
    const int y0 = std::max(0, -top), y1 = std::min(m_height, height - top);
    for (int y = y0; y < y1; ++y) {
        uint8_t *row = pixels + size_t(top + y) * size_t(bytesPerLine) + size_t(left) * 4;
        const uint32_t *source = m_argb.data() + size_t(y) * size_t(m_width);
        for (int x = x0; x < x1; ++x) {
            const uint32_t argb = source[x];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0)
                continue;
            uint8_t *dst = row + size_t(x) * 4;
            const uint32_t inverse = 255 - alpha;
            // Premultiplied source over destination, per channel (B, G, R).
            dst[0] = uint8_t((argb & 0xff) + (dst[0] * inverse + 127) / 255);
            dst[1] = uint8_t(((argb >> 8) & 0xff) + (dst[1] * inverse + 127) / 255);
            dst[2] = uint8_t(((argb >> 16) & 0xff) + (dst[2] * inverse + 127) / 255);
        }
    }
}

} // namespace quelton::x11
