#include "XcbConnection.h"

#include <cstring>

namespace quelton::x11 {

XcbConnection::XcbConnection(const QByteArray &displayName)
{
    int screenNumber = 0;
    m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        const QByteArray shown = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
        throw X11Error(
            X11Error::Kind::cannotConnect,
            QStringLiteral("Cannot connect to the X display \"%1\"").arg(QString::fromLocal8Bit(shown)));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    m_screen = it.data;
}

XcbConnection::~XcbConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

void XcbConnection::throwIfBroken() const
{
    if (hasError())
        throw X11Error(X11Error::Kind::connectionLost,
                       QStringLiteral("The connection to the X server was lost"));
}

bool XcbConnection::hasExtension(xcb_extension_t *extension) const
{
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(m_connection, extension);
    return data && data->present;
}

xcb_atom_t XcbConnection::atom(const char *name) const
{
    auto reply = adoptReply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void XcbConnection::check(xcb_void_cookie_t cookie, const char *what) const
{
    if (auto error = adoptReply(xcb_request_check(m_connection, cookie))) {
        throw X11Error(X11Error::Kind::requestFailed, QStringLiteral("X request %1 failed (error %2)")
                                                          .arg(QString::fromLatin1(what))
                                                          .arg(int(error->error_code)));
    }
}

} // namespace quelton::x11
