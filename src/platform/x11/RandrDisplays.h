#pragma once

#include "XcbConnection.h"

#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace quelton::x11 {

// One connected monitor: its RandR output id (the display id used all over
// the app), the output's name ("HDMI-1") and its area on the root window.
struct RandrOutput
{
    uint32_t id = 0;
    QString name;
    QRect geometry;

    bool operator==(const RandrOutput &) const = default;
};

// The monitors of an X screen, read from RandR (1.3 or later). Outputs that
// are disconnected or have no CRTC (switched off) are not listed.
//
// Threads: any thread, with a connection that thread may use.
class RandrDisplays
{
public:
    // The active outputs in the server's order. Throws X11Error when the
    // server lacks RandR 1.3 or the connection broke.
    static QList<RandrOutput> list(const XcbConnection &connection);
    // The active output with `id`, or nothing.
    static std::optional<RandrOutput> find(const XcbConnection &connection, uint32_t id);
    // Makes the connection receive RandR screen-change and output-change
    // events for the root window (used to notice a display going away).
    static void selectChangeEvents(const XcbConnection &connection);
    // The first event code of the RandR extension on this connection.
    static uint8_t firstEvent(const XcbConnection &connection);
    // Whether `event` is one of the change events selected above
    // (`firstEvent` of the connection that received it).
    static bool isChangeEvent(uint8_t firstEvent, const xcb_generic_event_t &event);
};

} // namespace quelton::x11
