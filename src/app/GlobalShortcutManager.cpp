#include "app/GlobalShortcutManager.h"

#include "store/DebugLog.h"

#include <QCoreApplication>

namespace quelton {

namespace {

// The characters of the virtual key codes of an ANSI keyboard that the app
// may bind; letters as lower case.
char characterForVirtualKey(quint32 keyCode)
{
    static const char letters[] = {'a', 's', 'd', 'f',  'h', 'g', 'z',  'x', 'c', 'v', 0,   'b',
                                   'q', 'w', 'e', 'r',  'y', 't', '1',  '2', '3', '4', '6', '5',
                                   '=', '9', '7', '-',  '8', '0', ']',  'o', 'u', '[', 'i', 'p',
                                   0,   'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.'};
    return keyCode < sizeof letters ? letters[keyCode] : 0;
}

x11::KeyModifiers keyModifiers(quint32 modifiers)
{
    x11::KeyModifiers result;
    result.setFlag(x11::KeyModifier::Super, modifiers & GlobalShortcutManager::CommandModifier);
    result.setFlag(x11::KeyModifier::Shift, modifiers & GlobalShortcutManager::ShiftModifier);
    result.setFlag(x11::KeyModifier::Alt, modifiers & GlobalShortcutManager::OptionModifier);
    result.setFlag(x11::KeyModifier::Control, modifiers & GlobalShortcutManager::ControlModifier);
    return result;
}

} // namespace

GlobalShortcutManager *GlobalShortcutManager::shared()
{
    static GlobalShortcutManager *instance = new GlobalShortcutManager(); // lives as long as the process
    return instance;
}

GlobalShortcutManager::GlobalShortcutManager() = default;

quint32 GlobalShortcutManager::registerHotKey(quint32 keyCode, quint32 modifiers,
                                              std::function<void()> onTrigger)
{
    const quint32 id = m_nextID++;
    x11::KeyGrabber grabber;
    int status = 0;
    quint8 keycode = 0;
    if (!grabber.hasDisplay()) {
        status = -1; // no X display (offscreen or Wayland)
    } else {
        keycode = grabber.keycodeForCharacter(characterForVirtualKey(keyCode));
        if (!keycode)
            status = -2; // the key is not on this keyboard
    }
    const x11::KeyModifiers mask = keyModifiers(modifiers);
    if (status == 0)
        status = grabber.grab(keycode, mask); // 10: BadAccess, someone else holds it

    if (status != 0) {
        printLine(QStringLiteral("❌ Failed to register hotkey: %1").arg(status));
        return 0;
    }
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    m_registrations.insert(id, Registration{keycode, mask, std::move(onTrigger), false});
    printLine(QStringLiteral("✅ Global hotkey registered (id: %1, Key: %2, Flags: %3)")
                  .arg(id)
                  .arg(keyCode)
                  .arg(modifiers));
    return id;
}

bool GlobalShortcutManager::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    const std::optional<x11::KeyEvent> key = x11::KeyGrabber::keyEvent(eventType, message);
    if (!key)
        return false;
    // Each registration of the combination runs its own action once.
    QList<std::function<void()>> actions;
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        Registration &registration = it.value();
        if (registration.keycode != key->keycode)
            continue;
        if (!key->pressed) {
            registration.isDown = false;
            continue;
        }
        if (key->modifiers != registration.modifiers || registration.isDown)
            continue;
        registration.isDown = true;
        actions.append(registration.onTrigger);
    }
    for (const auto &action : actions)
        action();
    return !actions.isEmpty();
}

} // namespace quelton
