#pragma once

#include <QByteArray>
#include <QFlags>

#include <optional>

struct xcb_connection_t;

namespace quelton::x11 {

// Modifier keys of a global shortcut.
enum class KeyModifier : quint16
{
    Shift = 0x1,
    Control = 0x2,
    Alt = 0x4,
    Super = 0x8,
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyModifiers)

// A key press or release read from the X server's events.
struct KeyEvent
{
    quint8 keycode = 0;
    KeyModifiers modifiers; // of the four above, whatever else was held
    bool pressed = false;
};

// Passive key grabs on the root window, over the connection Qt's windows use
// (so the events come in through Qt's native event filter). Each grab also
// takes the three NumLock/CapsLock variants, so the lock keys do not get in
// the way.
//
// Threads: the GUI thread (Qt's connection is read there).
class KeyGrabber
{
public:
    // Qt's X connection; none without an X display (offscreen, Wayland).
    KeyGrabber();

    bool hasDisplay() const { return m_connection != nullptr; }
    // The key code of a Latin-1 character's key on this keyboard (lower-case
    // letters, digits, punctuation); 0 when the keyboard has none.
    quint8 keycodeForCharacter(char character) const;
    // Grabs the key with exactly these modifiers. Returns 0, or the X error
    // code of the refusal (10, BadAccess: another client holds it); a
    // refused grab leaves nothing grabbed.
    int grab(quint8 keycode, KeyModifiers modifiers);

    // The key event in one of Qt's native events, if it is one.
    static std::optional<KeyEvent> keyEvent(const QByteArray &eventType, const void *message);

private:
    quint16 numLockMask() const;

    xcb_connection_t *m_connection = nullptr;
};

} // namespace quelton::x11
