// What the permission alerts and the onboarding say when a probe finds
// something missing: the probe's own reason and what to do on this desktop.
#include "app/AppDelegate.h"
#include "app/OnboardingViewModel.h"
#include "platform/desktop/PermissionsManager.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace quelton;
using desktop::ProbeProblem;
using desktop::ProbeResult;

namespace {

struct HelpCase
{
    ProbeProblem problem;
    const char *reason;
    const char *advice; // a piece of the advice
};

const HelpCase kCases[] = {
    {ProbeProblem::waylandSession, "Screen capture is not available in a Wayland session.",
     "X11 (Xorg) session"},
    {ProbeProblem::noDisplay, "Cannot connect to the X display", "desktop session"},
    {ProbeProblem::noMonitor, "The X display reports no connected monitor.", "monitor"},
    {ProbeProblem::noSoundServer, "Connection refused", "pipewire-pulse"},
    {ProbeProblem::noMicrophone, "No microphone available.", "Connect a microphone"},
};

// The desktop's answer for every probe, switchable while probes run.
struct Answer
{
    std::mutex mutex;
    ProbeResult result{true, {}, ProbeProblem::none};

    void set(const HelpCase &c)
    {
        std::lock_guard lock(mutex);
        result = {false, QString::fromUtf8(c.reason), c.problem};
    }
    PermissionsManager::Probes probes(const std::shared_ptr<Answer> &self)
    {
        auto read = [self] {
            std::lock_guard lock(self->mutex);
            return self->result;
        };
        return {read, read, read};
    }
};

} // namespace

TEST(PermissionHelp, AdviceForEveryProblemAndNoneWhenGranted)
{
    for (const HelpCase &c : kCases) {
        const ProbeResult result{false, QString::fromUtf8(c.reason), c.problem};
        EXPECT_TRUE(result.help().contains(QString::fromUtf8(c.reason))) << c.reason;
        EXPECT_TRUE(result.help().contains(QString::fromUtf8(c.advice))) << result.help().toStdString();
    }
    EXPECT_TRUE((ProbeResult{true, {}, ProbeProblem::none}.help().isEmpty()));
    // A reason without a kind is still shown.
    EXPECT_EQ((ProbeResult{false, QStringLiteral("Odd failure"), ProbeProblem::none}.help()),
              QStringLiteral("Odd failure."));
}

TEST(PermissionHelp, OnboardingStepsShowTheProbesReason)
{
    auto answer = std::make_shared<Answer>();
    PermissionsManager permissions(answer->probes(answer));
    OnboardingViewModel model(&permissions, nullptr);
    for (const HelpCase &c : kCases) {
        answer->set(c);
        test::awaitTask(permissions.refreshPermissions());
        for (int step : {1, 2, 3}) {
            EXPECT_TRUE(model.permissionHelp(step).contains(QString::fromUtf8(c.reason).chopped(1)))
                << step << " " << model.permissionHelp(step).toStdString();
            EXPECT_TRUE(model.permissionHelp(step).contains(QString::fromUtf8(c.advice)));
        }
    }
    EXPECT_TRUE(model.permissionHelp(4).isEmpty());
}

TEST(PermissionHelp, AlertsSayWhatIsMissingInsteadOfAnotherPlatformsSettings)
{
    auto answer = std::make_shared<Answer>();
    AppDelegate delegate;
    delegate.setPermissionProbes(answer->probes(answer));
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(QString()));
    delegate.setAlertAnswerForTesting(AppDelegate::AlertAnswer::Cancel);
    for (const HelpCase &c : kCases) {
        SCOPED_TRACE(c.reason);
        answer->set(c);
        test::awaitTask(delegate.permissionsManager()->refreshPermissions());
        for (AppDelegate::Permission permission :
             {AppDelegate::Permission::Screen, AppDelegate::Permission::Microphone}) {
            delegate.showPermissionAlert(permission);
            const QString message = delegate.lastAlertMessageForTesting();
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason).chopped(1))) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.advice))) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("Privacy & Security"))) << message.toStdString();
        }
    }
}
