#include "DamageTracker.h"

namespace quelton::x11 {

DamageTracker::DamageTracker(const XcbConnection &connection) : m_connection(connection)
{
    xcb_connection_t *c = connection.get();
    if (!connection.hasExtension(&xcb_damage_id))
        throw X11Error(X11Error::Kind::missingExtension,
                       QStringLiteral("The X server does not offer DAMAGE"));
    auto version = adoptReply(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!version)
        throw X11Error(X11Error::Kind::missingExtension,
                       QStringLiteral("The X server's DAMAGE does not answer"));
    m_firstEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    m_damage = xcb_generate_id(c);
    connection.check(
        xcb_damage_create_checked(c, m_damage, connection.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
        "DamageCreate");
}

DamageTracker::~DamageTracker()
{
    if (!m_connection.hasError()) {
        xcb_damage_destroy(m_connection.get(), m_damage);
        xcb_flush(m_connection.get());
    }
}

bool DamageTracker::handleEvent(const xcb_generic_event_t *event)
{
    if ((event->response_type & 0x7f) != m_firstEvent + XCB_DAMAGE_NOTIFY)
        return false;
    m_damaged = true;
    return true;
}

void DamageTracker::reset()
{
    // Subtracting everything re-arms the non-empty report for the next drawing.
    xcb_damage_subtract(m_connection.get(), m_damage, XCB_NONE, XCB_NONE);
    xcb_flush(m_connection.get());
    m_damaged = false;
}

} // namespace quelton::x11
