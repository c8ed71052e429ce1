#include "app/OnboardingView.h"
#include "app/OnboardingViewModel.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/desktop/PermissionsManager.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

// What the desktop lets us do, switchable by the test. The probes run on
// worker threads and may outlive the test: they share the state.
struct Desktop
{
    struct State
    {
        std::atomic<bool> screen = false;
        std::atomic<bool> microphone = false;
        std::atomic<bool> window = false;
        std::atomic<int> screenProbes = 0;
        std::atomic<int> microphoneProbes = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool> &screen = state->screen;
    std::atomic<bool> &microphone = state->microphone;
    std::atomic<bool> &window = state->window;
    std::atomic<int> &screenProbes = state->screenProbes;
    std::atomic<int> &microphoneProbes = state->microphoneProbes;

    PermissionsManager::Probes probes() const
    {
        auto answer = [](bool granted) { return desktop::ProbeResult{granted, {}}; };
        return {[state = state, answer] {
                    ++state->screenProbes;
                    return answer(state->screen);
                },
                [state = state, answer] {
                    ++state->microphoneProbes;
                    return answer(state->microphone);
                },
                [state = state, answer] { return answer(state->window); }};
    }
};

// Probes again and waits until the answer is published and no probe runs
// any more (so the probe counts stay still).
void recheck(PermissionsManager &permissions)
{
    test::awaitTask(permissions.refreshPermissions());
    ASSERT_TRUE(test::waitUntil([&] { return !permissions.isChecking(); }));
}

void clearOnboarding()
{
    Preferences::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    Preferences::instance().remove(QStringLiteral("onboardingCurrentStep"));
}

} // namespace

TEST(OnboardingViewModel, StepsMoveWithinBoundsAndCloseCompletes)
{
    clearOnboarding();
    Desktop desktop;
    PermissionsManager permissions(desktop.probes());
    OnboardingViewModel model(&permissions, nullptr);
    EXPECT_EQ(model.currentStep(), 0);
    EXPECT_FALSE(model.showsBackButton());
    model.goToStep(true); // nothing before the first step
    EXPECT_EQ(model.currentStep(), 0);
    for (int i = 0; i < 5; ++i)
        model.advance();
    EXPECT_EQ(model.currentStep(), 5);
    EXPECT_EQ(model.primaryButtonTitle(), QStringLiteral("Close"));
    EXPECT_EQ(Preferences::instance().value(QStringLiteral("onboardingCurrentStep")).toInt(), 5);
    model.goToStep(true);
    EXPECT_EQ(model.slideDirection(), OnboardingViewModel::SlideDirection::Backward);
    model.advance();
    model.advance(); // on the last step: completes
    EXPECT_EQ(model.currentStep(), 0);
    EXPECT_TRUE(Preferences::instance().boolValue(QStringLiteral("hasCompletedOnboarding")));

    for (int stored : {7, -2}) {
        Preferences::instance().setValue(QStringLiteral("onboardingCurrentStep"), stored);
        EXPECT_EQ(model.currentStep(), 0);
        model.restoreStep();
        EXPECT_EQ(Preferences::instance().value(QStringLiteral("onboardingCurrentStep")).toInt(), 0);
    }
}

TEST(OnboardingViewModel, PermissionButtonsFollowTheProbes)
{
    clearOnboarding();
    Desktop desktop;
    PermissionsManager permissions(desktop.probes());
    recheck(permissions);
    OnboardingViewModel model(&permissions, nullptr);
    using Action = OnboardingViewModel::Action;
    struct Expect
    {
        int step;
        const char *label;
        bool enabled;
        Action action;
    };
    auto check = [&](const QList<Expect> &expected) {
        for (const Expect &e : expected) {
            const auto button = model.actionButton(e.step);
            ASSERT_TRUE(button.has_value()) << e.step;
            EXPECT_EQ(button->label, QString::fromUtf8(e.label)) << e.step;
            EXPECT_EQ(button->enabled, e.enabled) << e.step;
            EXPECT_EQ(button->action, e.action) << e.step;
        }
    };
    // Nothing works: the microphone reads as denied, so its step opens settings.
    check({{1, "Request Access", true, Action::ShowScreenPrompt},
           {2, "Open Settings", true, Action::OpenMicrophoneSettings},
           {3, "Request Access", true, Action::RequestAccessibility}});
    EXPECT_FALSE(model.actionButton(0).has_value());
    EXPECT_FALSE(model.actionButton(4).has_value());

    desktop.screen = desktop.microphone = desktop.window = true;
    recheck(permissions);
    check({{1, "Granted ✓", false, Action::None},
           {2, "Granted ✓", false, Action::None},
           {3, "Granted ✓", false, Action::None}});
}

TEST(OnboardingViewModel, PrePromptsAskOnlyOnContinue)
{
    clearOnboarding();
    Desktop desktop;
    PermissionsManager permissions(desktop.probes());
    recheck(permissions);
    OnboardingViewModel model(&permissions, nullptr);
    const int probesBefore = desktop.screenProbes;

    model.triggerAction(OnboardingViewModel::Action::ShowScreenPrompt);
    EXPECT_TRUE(model.showingScreenPrompt());
    model.answerScreenPrompt(false);
    EXPECT_FALSE(model.showingScreenPrompt());
    EXPECT_EQ(desktop.screenProbes, probesBefore) << "Cancel asks nothing";

    model.triggerAction(OnboardingViewModel::Action::ShowAudioPrompt);
    desktop.microphone = true;
    const int micBefore = desktop.microphoneProbes;
    model.answerAudioPrompt(true);
    ASSERT_TRUE(test::waitUntil([&] { return permissions.hasMicrophonePermission(); }));
    EXPECT_GT(desktop.microphoneProbes, micBefore);
    EXPECT_EQ(model.actionButton(2)->label, QStringLiteral("Granted ✓"));

    int highlights = 0;
    QObject::connect(&EventBus::instance(), &EventBus::posted,
                     [&](const QString &name) { highlights += name == events::RequestHighlightMenuBar; });
    for (int i = 0; i < 3; ++i)
        model.showMenuBarHighlight();
    EXPECT_EQ(highlights, 3);
}

TEST(OnboardingView, DrawsTheStepAndItsControls)
{
    clearOnboarding();
    Desktop desktop;
    desktop.screen = true;
    PermissionsManager permissions(desktop.probes());
    recheck(permissions);
    OnboardingView view(&permissions, nullptr);
    view.show();
    auto title = [&] {
        const auto labels = view.findChildren<QLabel *>(QStringLiteral("stepTitle"));
        for (QLabel *label : labels) {
            if (label->isVisible() && label->parentWidget()->pos() == QPoint(0, 0))
                return label->text();
        }
        return QString();
    };
    auto *back = view.findChild<QPushButton *>(QStringLiteral("backButton"));
    auto *primary = view.findChild<QPushButton *>(QStringLiteral("primaryButton"));
    EXPECT_EQ(view.size(), QSize(480, 500));
    EXPECT_EQ(title(), QStringLiteral("Welcome to Quelton"));
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(primary->text(), QStringLiteral("Next"));

    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return title() == QStringLiteral("Screen Recording"); }));
    EXPECT_TRUE(back->isVisible());
    auto *granted = view.findChild<QWidget *>(QStringLiteral("page1"))
                        ->findChild<QPushButton *>(QStringLiteral("permissionButton"));
    ASSERT_NE(granted, nullptr);
    EXPECT_EQ(granted->text(), QStringLiteral("Granted ✓"));
    EXPECT_FALSE(granted->isEnabled());

    QTest::mouseClick(primary, Qt::LeftButton); // microphone: denied here
    ASSERT_TRUE(test::waitUntil([&] { return title() == QStringLiteral("Microphone"); }));
    auto *openSettings = view.findChild<QWidget *>(QStringLiteral("page2"))
                             ->findChild<QPushButton *>(QStringLiteral("permissionButton"));
    EXPECT_EQ(openSettings->text(), QStringLiteral("Open Settings"));

    // The microphone starts working and the page follows at the next check.
    desktop.microphone = true;
    recheck(permissions);
    auto *after = view.findChild<QWidget *>(QStringLiteral("page2"))
                      ->findChild<QPushButton *>(QStringLiteral("permissionButton"));
    EXPECT_EQ(after->text(), QStringLiteral("Granted ✓"));

    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return title() == QStringLiteral("Screen Recording"); }));
    desktop.screen = false;
    recheck(permissions);
    auto *request = view.findChild<QWidget *>(QStringLiteral("page1"))
                        ->findChild<QPushButton *>(QStringLiteral("permissionButton"));
    QTest::mouseClick(request, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return view.openPrompt() != nullptr; }));
    EXPECT_EQ(view.openPrompt()->text().left(27), QStringLiteral("Quelton needs to record you"));
    recheck(permissions);
    const int probes = desktop.screenProbes;
    view.openPrompt()->reject(); // Cancel
    EXPECT_FALSE(view.model()->showingScreenPrompt());
    EXPECT_EQ(desktop.screenProbes, probes);
}
