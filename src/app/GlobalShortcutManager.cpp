#include "app/GlobalShortcutManager.h"

#include "store/DebugLog.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace quelton {

namespace {

// X keysyms (XK_*) of the virtual key codes of an ANSI keyboard that the app
// may bind; letters map to their lower-case keysym.
xcb_keysym_t keysymForVirtualKey(quint32 keyCode)
{
    static const char letters[] = {
        'a', 's', 'd', 'f', 'h', 'g', 'z', 'x', 'c', 'v', 0, 'b', 'q', 'w', 'e', 'r', 'y', 't',
        '1', '2', '3', '4', '6', '5', '=', '9', '7', '-', '8', '0', ']', 'o', 'u', '[', 'i', 'p',
        0,   'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.'};
    if (keyCode < sizeof letters && letters[keyCode] != 0)
        return xcb_keysym_t(static_cast<unsigned char>(letters[keyCode]));
    return 0;
}

constexpr xcb_keysym_t NumLockKeysym = 0xff7f; // XK_Num_Lock

quint16 xModifiers(quint32 modifiers)
{
    quint16 mask = 0;
    if (modifiers & GlobalShortcutManager::CommandModifier)
        mask |= XCB_MOD_MASK_4;
    if (modifiers & GlobalShortcutManager::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & GlobalShortcutManager::OptionModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & GlobalShortcutManager::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    return mask;
}

xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

} // namespace

GlobalShortcutManager *GlobalShortcutManager::shared()
{
    static GlobalShortcutManager *instance = new GlobalShortcutManager(); // lives as long as the process
    return instance;
}

GlobalShortcutManager::GlobalShortcutManager() = default;

quint16 GlobalShortcutManager::lockMaskBits(xcb_connection_t *connection) const
{
    // CapsLock is always Lock; NumLock sits on whichever ModN carries it.
    quint16 numLockMask = 0;
    KeySymbols symbols(xcb_key_symbols_alloc(connection));
    std::unique_ptr<xcb_keycode_t, FreeDeleter> numLockCodes(xcb_key_symbols_get_keycode(symbols.get(), NumLockKeysym));
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (numLockCodes && mapping) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8 && !numLockMask; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = codes[modifier * perModifier + k];
                for (const xcb_keycode_t *n = numLockCodes.get(); code && *n; ++n) {
                    if (*n == code)
                        numLockMask = quint16(1u << modifier);
                }
            }
        }
    }
    return numLockMask ? numLockMask : quint16(XCB_MOD_MASK_2);
}

quint32 GlobalShortcutManager::registerHotKey(quint32 keyCode, quint32 modifiers, std::function<void()> onTrigger)
{
    const quint32 id = m_nextID++;
    xcb_connection_t *connection = qtConnection();
    int status = 0;
    xcb_keycode_t keycode = 0;
    if (!connection) {
        status = -1; // no X display (offscreen or Wayland)
    } else {
        KeySymbols symbols(xcb_key_symbols_alloc(connection));
        const xcb_keysym_t keysym = keysymForVirtualKey(keyCode);
        std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(
            keysym ? xcb_key_symbols_get_keycode(symbols.get(), keysym) : nullptr);
        keycode = codes ? *codes : 0;
        if (!keycode)
            status = -2; // the key is not on this keyboard
    }

    const quint16 mask = xModifiers(modifiers);
    if (status == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const quint16 numLock = lockMaskBits(connection);
        const quint16 variants[] = {0, XCB_MOD_MASK_LOCK, numLock, quint16(XCB_MOD_MASK_LOCK | numLock)};
        xcb_void_cookie_t cookies[4];
        for (int i = 0; i < 4; ++i)
            cookies[i] = xcb_grab_key_checked(connection, 1, root, mask | variants[i], keycode, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC);
        for (const xcb_void_cookie_t &cookie : cookies) {
            std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection, cookie));
            if (error && status == 0)
                status = error->error_code; // 10: BadAccess, someone else holds it
        }
        if (status != 0) {
            for (const quint16 variant : variants)
                xcb_ungrab_key(connection, keycode, root, mask | variant);
            xcb_flush(connection);
        }
    }

    if (status != 0) {
        printLine(QStringLiteral("❌ Failed to register hotkey: %1").arg(status));
        return 0;
    }
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    m_registrations.insert(id, Registration{keycode, mask, std::move(onTrigger), false});
    printLine(QStringLiteral("✅ Global hotkey registered (id: %1, Key: %2, Flags: %3)").arg(id).arg(keyCode).arg(modifiers));
    return id;
}

bool GlobalShortcutManager::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    constexpr quint16 relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    // Each registration of the combination runs its own action once.
    QList<std::function<void()>> actions;
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        Registration &registration = it.value();
        if (registration.keycode != key->detail)
            continue;
        if (type == XCB_KEY_RELEASE) {
            registration.isDown = false;
            continue;
        }
        if ((key->state & relevant) != registration.modifiers || registration.isDown)
            continue;
        registration.isDown = true;
        actions.append(registration.onTrigger);
    }
    for (const auto &action : actions)
        action();
    if (!actions.isEmpty())
        return true;
    return false;
}

} // namespace quelton
