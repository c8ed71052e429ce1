#include "KeyGrabber.h"

#include "XcbConnection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace quelton::x11 {

namespace {

constexpr xcb_keysym_t NumLockKeysym = 0xff7f; // XK_Num_Lock

struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

quint16 xMask(KeyModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & KeyModifier::Super)
        mask |= XCB_MOD_MASK_4;
    if (modifiers & KeyModifier::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & KeyModifier::Alt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & KeyModifier::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    return mask;
}

KeyModifiers fromXMask(quint16 mask)
{
    KeyModifiers modifiers;
    modifiers.setFlag(KeyModifier::Super, mask & XCB_MOD_MASK_4);
    modifiers.setFlag(KeyModifier::Shift, mask & XCB_MOD_MASK_SHIFT);
    modifiers.setFlag(KeyModifier::Alt, mask & XCB_MOD_MASK_1);
    modifiers.setFlag(KeyModifier::Control, mask & XCB_MOD_MASK_CONTROL);
    return modifiers;
}

} // namespace

KeyGrabber::KeyGrabber()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_connection = x11 ? x11->connection() : nullptr;
}

quint8 KeyGrabber::keycodeForCharacter(char character) const
{
    if (!m_connection || character == 0)
        return 0;
    KeySymbols symbols(xcb_key_symbols_alloc(m_connection));
    // Latin-1 keysyms are the characters' own codes.
    const auto codes = adoptReply(
        xcb_key_symbols_get_keycode(symbols.get(), xcb_keysym_t(static_cast<unsigned char>(character))));
    return codes ? *codes : 0;
}

quint16 KeyGrabber::numLockMask() const
{
    // CapsLock is always Lock; NumLock sits on whichever ModN carries it.
    KeySymbols symbols(xcb_key_symbols_alloc(m_connection));
    const auto numLockCodes = adoptReply(xcb_key_symbols_get_keycode(symbols.get(), NumLockKeysym));
    const auto mapping = adoptReply(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (mapping && numLockCodes) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = codes[modifier * perModifier + k];
                for (const xcb_keycode_t *n = numLockCodes.get(); code && *n; ++n) {
                    if (*n == code)
                        return quint16(1u << modifier);
                }
            }
        }
    }
    return quint16(XCB_MOD_MASK_2);
}

int KeyGrabber::grab(quint8 keycode, KeyModifiers modifiers)
{
    if (!m_connection || keycode == 0)
        return -1;
    const quint16 mask = xMask(modifiers);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const quint16 numLock = numLockMask();
    const quint16 variants[] = {0, XCB_MOD_MASK_LOCK, numLock, quint16(XCB_MOD_MASK_LOCK | numLock)};
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_grab_key_checked(m_connection, 1, root, mask | variants[i], keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    int status = 0;
    for (const xcb_void_cookie_t &cookie : cookies) {
        const auto error = adoptReply(xcb_request_check(m_connection, cookie));
        if (error && status == 0)
            status = error->error_code;
    }
    if (status != 0) {
        for (const quint16 variant : variants)
            xcb_ungrab_key(m_connection, keycode, root, mask | variant);
        xcb_flush(m_connection);
    }
    return status;
}

std::optional<KeyEvent> KeyGrabber::keyEvent(const QByteArray &eventType, const void *message)
{
    if (eventType != "xcb_generic_event_t")
        return std::nullopt;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return std::nullopt;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    return KeyEvent{key->detail, fromXMask(key->state), type == XCB_KEY_PRESS};
}

} // namespace quelton::x11
