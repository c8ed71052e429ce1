#pragma once

#include "XcbConnection.h"

#include <QString>

#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

namespace quelton::x11 {

// An X window id, as code outside the platform layer holds it.
using WindowId = uint32_t;
static_assert(std::is_same_v<WindowId, xcb_window_t>);
// No window (XCB_NONE).
inline constexpr WindowId kNoWindow = 0;

// The WM_CLASS pair of a window ("instance", "Class").
struct WindowClass
{
    QString instance;
    QString className;
};

// EWMH queries about the focused window: the window manager's
// _NET_ACTIVE_WINDOW, window titles (_NET_WM_NAME in UTF-8, else WM_NAME), the
// owning process (_NET_WM_PID, else the X-Resource extension) and WM_CLASS.
//
// Threads: the thread that owns the connection's events (the GUI thread for
// the focus observer); queries are synchronous round trips.
class Ewmh
{
public:
    // Throws X11Error when the EWMH atoms cannot be interned.
    explicit Ewmh(std::shared_ptr<const XcbConnection> connection);
    ~Ewmh();
    Ewmh(const Ewmh &) = delete;
    Ewmh &operator=(const Ewmh &) = delete;

    const XcbConnection &connection() const { return *m_connection; }

    // The window manager lists _NET_ACTIVE_WINDOW in _NET_SUPPORTED.
    bool supportsActiveWindow() const;
    // The active window, or kNoWindow when there is none.
    WindowId activeWindow() const;
    // The window's title; nothing when it has neither _NET_WM_NAME nor
    // WM_NAME (an empty title stays an empty text).
    std::optional<QString> title(WindowId window) const;
    // The id of the process that owns the window; 0 when unknown.
    uint32_t processId(WindowId window) const;
    std::optional<WindowClass> windowClass(WindowId window) const;

    // Makes the connection report property changes of the root window.
    void watchRootProperties() const;
    // Whether `event` says the root window's _NET_ACTIVE_WINDOW changed.
    bool isActiveWindowChange(const xcb_generic_event_t *event) const;
    // Reads every event received so far (never waits); true when one of
    // them changed the active window.
    bool readActiveWindowChanges() const;

private:
    std::shared_ptr<const XcbConnection> m_connection;
    std::unique_ptr<xcb_ewmh_connection_t> m_ewmh;
    bool m_hasResourceExtension = false;
};

} // namespace quelton::x11
