#include "DevBackend.h"
#include "app/AppRootView.h"
#include "core/Preferences.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/SessionStore.h"
#include "platform/desktop/PermissionsManager.h"
#include "support/AwaitTask.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace quelton;

TEST(AppRootView, ScreenFollowsSignInAndOnboarding)
{
    using Screen = AppRootView::Screen;
    EXPECT_EQ(AppRootView::screenFor(false, false), Screen::Login);
    EXPECT_EQ(AppRootView::screenFor(false, true), Screen::Login);
    EXPECT_EQ(AppRootView::screenFor(true, false), Screen::Onboarding);
    EXPECT_EQ(AppRootView::screenFor(true, true), Screen::Settings);
    EXPECT_EQ(AppRootView::maximumSizeFor(Screen::Login), QSize(480, 420));
    EXPECT_EQ(AppRootView::maximumSizeFor(Screen::Onboarding), QSize(480, 500));
    EXPECT_EQ(AppRootView::minimumSizeFor(Screen::Settings), QSize(600, 400));
}

TEST(AppRootView, SwitchesScreensAndLaysTheUpdateScreenOverTheContent)
{
    Preferences::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    test::DevBackend backend;
    backend.setRemoteConfig(QStringLiteral(
        R"([{"platform":"linux","min_version":"99.0","latest_version":"99.1","update_url":"https://quelton.local/get"}])"));
    auto client =
        std::make_unique<BackendClient>(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    QList<QUrl> opened;
    client->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    AuthManager auth(std::move(client));
    AppConfigManager config(auth.client(), QStringLiteral("1.0"));
    auto granted = [] { return desktop::ProbeResult{true, {}}; };
    PermissionsManager permissions({granted, granted, granted});
    AppRootView root(&auth, &config, &permissions, nullptr, {});
    root.show();

    // Signed out, onboarding flag set: still the login screen.
    EXPECT_EQ(root.currentScreen(), AppRootView::Screen::Login);
    EXPECT_EQ(root.content()->objectName(), QStringLiteral("LoginView"));
    EXPECT_EQ(root.updateOverlay(), nullptr);

    // The gate closes: the login stays underneath, the update screen over it.
    test::awaitTask(config.checkVersion());
    ASSERT_NE(root.updateOverlay(), nullptr);
    EXPECT_TRUE(root.updateOverlay()->isVisible());
    EXPECT_TRUE(root.content()->isVisible());
    EXPECT_EQ(root.content()->objectName(), QStringLiteral("LoginView"));
    EXPECT_EQ(root.updateOverlay()->findChild<QLabel *>(QStringLiteral("latestVersionLabel"))->text(),
              QStringLiteral("Latest version: 99.1"));

    // Signing in goes to the settings (onboarding already done)...
    auto signIn = auth.signInWithGoogle();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(auth.client()->handleCallback(test::DevBackend::answerSignInPage(opened.first(), true)));
    test::awaitTask(std::move(signIn));
    EXPECT_EQ(root.currentScreen(), AppRootView::Screen::Settings);
    EXPECT_EQ(root.content()->objectName(), QStringLiteral("settingsUnavailable"));
    EXPECT_TRUE(root.updateOverlay()->isVisible());

    // ...and the local sign-out back to the login; the next sign-in (here
    // the client's session found again) starts the onboarding over.
    auth.resetAfterSignOut();
    EXPECT_EQ(root.currentScreen(), AppRootView::Screen::Login);
    test::awaitTask(auth.checkSession());
    EXPECT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(root.currentScreen(), AppRootView::Screen::Onboarding);
    EXPECT_EQ(root.content()->objectName(), QStringLiteral("OnboardingView"));
}
