#pragma once

#include "XcbConnection.h"

#include <xcb/damage.h>

namespace quelton::x11 {

// Watches the root window with XDamage so a capture can tell whether anything
// was drawn since its last grab (RAII over the damage object).
//
// Threads: the thread that reads the connection's events.
class DamageTracker
{
public:
    // Throws X11Error when the server lacks DAMAGE.
    explicit DamageTracker(const XcbConnection &connection);
    ~DamageTracker();
    DamageTracker(const DamageTracker &) = delete;
    DamageTracker &operator=(const DamageTracker &) = delete;

    // Looks at one event of the connection; returns true when it was ours.
    bool handleEvent(const xcb_generic_event_t *event);

    // Something was drawn since the last reset().
    bool isDamaged() const { return m_damaged; }
    // Forgets the damage so far; drawing after this call is reported anew.
    // Call it right before a grab.
    void reset();

private:
    const XcbConnection &m_connection;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_firstEvent = 0;
    bool m_damaged = true; // nothing grabbed yet
};

} // namespace quelton::x11
