#include "app/GlobalShortcutManager.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>

using namespace quelton;

namespace {

void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

constexpr quint32 CommandShift =
    GlobalShortcutManager::CommandModifier | GlobalShortcutManager::ShiftModifier;

} // namespace

TEST(GlobalShortcutManager, BothShortcutsFireOncePerPressAlsoWithLockKeysOn)
{
    auto *manager = GlobalShortcutManager::shared();
    // The process-wide manager keeps its registrations after the test (there is no
    // unregistering), so the callbacks count into memory that outlives the test.
    const auto timelineCount = std::make_shared<int>(0);
    const auto searchCount = std::make_shared<int>(0);
    const int &timeline = *timelineCount;
    const int &search = *searchCount;
    const quint32 first = manager->registerHotKey(17, CommandShift, [timelineCount] { ++*timelineCount; });
    const quint32 second = manager->registerHotKey(1, CommandShift, [searchCount] { ++*searchCount; });
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);

    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
    ASSERT_TRUE(test::waitUntil([&] { return timeline == 1; }, std::chrono::seconds(5)));
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+s")});
    ASSERT_TRUE(test::waitUntil([&] { return search == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(timeline, 1);

    // Without Super (or with an extra modifier) nothing happens. Keys arrive in order,
    // so once a later Super+Shift+S is seen the earlier keys were handled.
    xdotool({QStringLiteral("key"), QStringLiteral("shift+t"), QStringLiteral("ctrl+super+shift+t"),
             QStringLiteral("super+shift+s")});
    ASSERT_TRUE(test::waitUntil([&] { return search == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(timeline, 1);

    for (const char *lock : {"Caps_Lock", "Num_Lock"}) {
        xdotool({QStringLiteral("key"), QString::fromLatin1(lock)});
        const int before = timeline;
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
        EXPECT_TRUE(test::waitUntil([&] { return timeline == before + 1; }, std::chrono::seconds(5))) << lock;
        xdotool({QStringLiteral("key"), QString::fromLatin1(lock)});
    }
}

TEST(GlobalShortcutManager, ACombinationHeldByAnotherClientIsRefusedAndSpendsItsId)
{
    // Another X client grabs Super+Shift+Y first.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_setup_t *setup = xcb_get_setup(other);
    auto mapping = xcb_get_keyboard_mapping_reply(
        other,
        xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t y = 0;
    for (int code = setup->min_keycode; code <= setup->max_keycode && !y; ++code) {
        if (syms[(code - setup->min_keycode) * mapping->keysyms_per_keycode] == 'y')
            y = xcb_keycode_t(code);
    }
    free(mapping);
    ASSERT_NE(y, 0);
    for (int lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
        xcb_grab_key(other, 1, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | lock, y, XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    auto *manager = GlobalShortcutManager::shared();
    const quint32 probe =
        manager->registerHotKey(0, GlobalShortcutManager::OptionModifier | CommandShift, [] {});
    EXPECT_EQ(manager->registerHotKey(16, CommandShift, [] {}), 0u) << "Y is taken";
    EXPECT_EQ(manager->registerHotKey(0, GlobalShortcutManager::ControlModifier | CommandShift, [] {}),
              probe + 2)
        << "the refused registration used up its id";
    xcb_disconnect(other);
}
