#pragma once

#include "platform/x11/KeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>

#include <functional>

namespace quelton {

// System-wide keyboard shortcuts: each is a passive key grab on the X root
// window (x11::KeyGrabber, with the four NumLock/CapsLock variants, so the
// lock keys do not get in the way), read back through Qt's native event
// filter.
//
// Key codes and modifier masks come in the form the rest of the app uses:
// virtual key codes of the ANSI layout (17 = T, 1 = S) and the modifier bits
// command 256 (Super here), shift 512, option 2048 (Alt), control 4096.
// Registrations last for the life of the process.
//
// Threads: the GUI thread only; handlers run there, inside the event filter,
// so they must return quickly.
class GlobalShortcutManager : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static constexpr quint32 CommandModifier = 256;
    static constexpr quint32 ShiftModifier = 512;
    static constexpr quint32 OptionModifier = 2048;
    static constexpr quint32 ControlModifier = 4096;
    // Virtual key codes the app binds.
    static constexpr quint32 KeyS = 1;
    static constexpr quint32 KeyT = 17;

    static GlobalShortcutManager *shared();

    // Grabs the combination. Returns its id (from 1, one more per call,
    // refused or not), or 0 when the X server refused it (another client
    // holds it: BadAccess) or there is no X display.
    quint32 registerHotKey(quint32 keyCode, quint32 modifiers, std::function<void()> onTrigger);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Registration
    {
        quint8 keycode = 0; // X key code
        x11::KeyModifiers modifiers;
        std::function<void()> onTrigger;
        bool isDown = false; // drops auto-repeated presses
    };

    GlobalShortcutManager();

    QHash<quint32, Registration> m_registrations;
    bool m_filterInstalled = false;
    quint32 m_nextID = 1;
};

} // namespace quelton
