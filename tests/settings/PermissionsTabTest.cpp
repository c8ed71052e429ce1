// The permissions tab's rows for each state of the desktop.
#include "platform/desktop/PermissionsManager.h"
#include "settings/PermissionsTabViewModel.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>

using namespace quelton;
using Row = PermissionsTabViewModel::Row;
using Action = PermissionsTabViewModel::Action;
using Button = PermissionsTabViewModel::Button;

namespace {

// The probes run on worker threads and may outlive the test: they share the
// state.
struct Desktop
{
    struct State
    {
        std::atomic<bool> screen = false;
        std::atomic<bool> microphone = false;
        std::atomic<bool> window = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool> &screen = state->screen;
    std::atomic<bool> &microphone = state->microphone;
    std::atomic<bool> &window = state->window;

    PermissionsManager::Probes probes() const
    {
        auto answer = [state = state](std::atomic<bool> State::*granted) {
            return [state, granted] { return desktop::ProbeResult{((*state).*granted).load(), {}}; };
        };
        return {answer(&State::screen), answer(&State::microphone), answer(&State::window)};
    }
};

} // namespace

TEST(PermissionsTab, RowsFollowWhatTheDesktopAllows)
{
    Desktop desktop;
    PermissionsManager permissions(desktop.probes());
    PermissionsTabViewModel tab(&permissions);

    tab.tabShown();
    ASSERT_TRUE(quelton::test::waitUntil([&] { return permissions.microphoneStatus() != 0; }));
    EXPECT_EQ(tab.statusText(Row::Screen), QStringLiteral("Not Granted"));
    EXPECT_EQ(tab.footer(Row::Screen), QStringLiteral("Required to capture your screen."));
    EXPECT_EQ(tab.buttons(Row::Screen),
              (QList<Button>{{QStringLiteral("Request"), Action::ShowScreenPrompt}}));
    // Denied microphone: settings, and the warning footer.
    EXPECT_EQ(tab.buttons(Row::Microphone),
              (QList<Button>{{QStringLiteral("Settings"), Action::OpenMicrophoneSettings}}));
    EXPECT_TRUE(tab.isFooterWarning(Row::Microphone));
    EXPECT_EQ(tab.buttons(Row::Accessibility),
              (QList<Button>{{QStringLiteral("Request"), Action::RequestAccessibility},
                             {QStringLiteral("Settings"), Action::OpenAccessibilitySettings}}));

    desktop.screen = desktop.microphone = desktop.window = true;
    QCoro::waitFor(permissions.refreshPermissions());
    ASSERT_TRUE(quelton::test::waitUntil([&] { return tab.isGranted(Row::Accessibility); }));
    for (Row row : {Row::Screen, Row::Microphone, Row::Accessibility}) {
        EXPECT_EQ(tab.statusText(row), QStringLiteral("Granted"));
        ASSERT_EQ(tab.buttons(row).size(), 1);
        EXPECT_EQ(tab.buttons(row).first().label, QStringLiteral("Settings"));
    }
    EXPECT_TRUE(tab.footer(Row::Screen).isEmpty());
    EXPECT_EQ(tab.footer(Row::Microphone), QStringLiteral("Required for voice memories and audio context."));
}

TEST(PermissionsTab, RequestButtonsAskThroughAPrePrompt)
{
    Desktop desktop;
    PermissionsManager permissions(desktop.probes());
    PermissionsTabViewModel tab(&permissions);
    int screenPrompts = 0;
    int microphonePrompts = 0;
    QObject::connect(&tab, &PermissionsTabViewModel::screenPromptRequested, [&] { ++screenPrompts; });
    QObject::connect(&tab, &PermissionsTabViewModel::microphonePromptRequested, [&] { ++microphonePrompts; });
    tab.trigger(Action::ShowScreenPrompt);
    tab.trigger(Action::ShowMicrophonePrompt);
    EXPECT_EQ(screenPrompts, 1);
    EXPECT_EQ(microphonePrompts, 1);
    EXPECT_FALSE(permissions.hasMicrophonePermission()); // nothing requested yet

    desktop.microphone = true;
    tab.continueMicrophonePrompt();
    EXPECT_TRUE(quelton::test::waitUntil([&] { return tab.isGranted(Row::Microphone); }));
}
