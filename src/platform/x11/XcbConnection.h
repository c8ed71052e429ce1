#pragma once

#include "X11Error.h"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace quelton::x11 {

// Frees replies and events that xcb allocates with malloc.
struct XcbFree
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

// Takes ownership of a reply (or event) pointer.
template <typename T> XcbReply<T> adoptReply(T *raw)
{
    return XcbReply<T>(raw);
}

// One connection to an X server (RAII over xcb_connection_t).
//
// Threads: xcb itself is thread-safe, so requests may be sent from any thread;
// but each connection's events should be read by one thread only, which is
// why every user of events (capture thread, focus observer) opens its own.
class XcbConnection
{
public:
    // Opens `displayName` (empty: $DISPLAY). Throws X11Error(cannotConnect).
    explicit XcbConnection(const QByteArray &displayName = {});
    ~XcbConnection();
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    xcb_screen_t *screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    int fileDescriptor() const { return xcb_get_file_descriptor(m_connection); }

    // True once the connection broke (server gone, I/O error).
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }
    // Throws X11Error(connectionLost) when the connection broke.
    void throwIfBroken() const;

    // The next event already received, or none; never waits.
    XcbReply<xcb_generic_event_t> pollEvent() const { return adoptReply(xcb_poll_for_event(m_connection)); }

    // Whether the server offers the extension (cached by xcb).
    bool hasExtension(xcb_extension_t *extension) const;
    // The atom of `name`, interned (one round trip). XCB_ATOM_NONE on failure.
    xcb_atom_t atom(const char *name) const;

    // Sends a checked void request's cookie and throws X11Error(requestFailed)
    // with `what` when the server refuses it.
    void check(xcb_void_cookie_t cookie, const char *what) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

} // namespace quelton::x11
