#pragma once

#include "XcbConnection.h"

#include <QPoint>

#include <cstdint>
#include <vector>

namespace quelton::x11 {

// The mouse cursor as XFixes reports it, drawn into grabbed images (the X
// server leaves the cursor out of GetImage).
//
// Threads: one thread at a time (the capture thread).
class CursorOverlay
{
public:
    // Without XFixes the overlay stays unavailable and draws nothing.
    explicit CursorOverlay(const XcbConnection &connection);

    bool isAvailable() const { return m_available; }

    // Reads the cursor's image and position (one round trip). Returns false
    // when unavailable or the request failed.
    bool refresh();

    // Position of the hotspot on the root window, and the image's serial
    // (changes whenever the cursor's shape changes).
    QPoint position() const { return m_position; }
    uint32_t serial() const { return m_serial; }

    // Blends the cursor into a BGRX image whose top-left pixel is at `origin`
    // on the root window. Parts outside the image are clipped.
    void drawInto(uint8_t *pixels, int width, int height, int bytesPerLine, QPoint origin) const;

private:
    const XcbConnection &m_connection;
    bool m_available = false;
    QPoint m_position;
    QPoint m_hotspot;
    int m_width = 0;
    int m_height = 0;
    uint32_t m_serial = 0;
    std::vector<uint32_t> m_argb; // premultiplied ARGB
};

} // namespace quelton::x11
