#include "DevBackend.h"
#include "app/AppDelegate.h"
#include "app/AppRootView.h"
#include "app/GlobalShortcutManager.h"
#include "app/SettingsWindow.h"
#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/SessionStore.h"
#include "recording/RecordingManager.h"
#include "store/DebugLog.h"
#include "support/AwaitTask.h"
#include "timeline/panels/TimelineOverlayWindow.h"

#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

using namespace quelton;

namespace {

void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// A real second launch of the program with one argument; it must hand the
// argument to the running instance and end at once.
int secondLaunch(const QString &argument)
{
    QProcess process;
    process.start(QStringLiteral(QUELTON_BINARY), {argument});
    // The running instance (this test) answers from its event loop.
    if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(15))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitCode();
}

QStringList texts(QMenu *menu)
{
    QStringList result;
    for (QAction *action : menu->actions())
        result << (action->isSeparator() ? QStringLiteral("-")
                                         : action->text().section(QLatin1Char('\t'), 0, 0));
    return result;
}

} // namespace

// One run of the whole shell in the test session, from a signed-out start
// through sign-in by the browser redirect, the menus, both shortcuts, the
// launcher's actions, a recording from the menu and the sign-out.
TEST(AppShell, SignedOutToRecordingAndBack)
{
    test::DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    auto client =
        std::make_unique<BackendClient>(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    QList<QUrl> browser;
    client->setUrlOpener([&](const QUrl &url) {
        browser.append(url);
        return true;
    });
    AuthManager::installShared(new AuthManager(std::move(client)));
    Preferences::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    setDiagnosticsLoggingEnabled(true); // to see that no secret reaches the log

    AppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(QString()));
    AuthManager *auth = AuthManager::shared();

    // The tray icon sits in the tray; the login window opens by itself.
    ASSERT_TRUE(test::waitUntil([&] { return delegate.statusItem()->geometry().width() > 0; }));
    ASSERT_TRUE(
        test::waitUntil([&] { return delegate.settingsWindow() && delegate.settingsWindow()->isVisible(); }));
    EXPECT_EQ(delegate.settingsWindow()->rootView()->currentScreen(), AppRootView::Screen::Login);
    EXPECT_EQ(delegate.settingsWindow()->windowTitle(), QStringLiteral("Quelton"));
    EXPECT_TRUE(delegate.settingsWindow()->windowFlags() & Qt::FramelessWindowHint);

    // Clicking the tray icon opens the signed-out menu.
    const QPoint icon = delegate.statusItem()->geometry().center();
    xdotool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return delegate.statusBarMenu()->isVisible(); }));
    EXPECT_EQ(
        texts(delegate.statusBarMenu()),
        (QStringList{QStringLiteral("Please Login to Record"), QStringLiteral("-"),
                     QStringLiteral("Login / Settings..."), QStringLiteral("-"), QStringLiteral("Quit")}));
    delegate.statusBarMenu()->hide();
    EXPECT_EQ(texts(delegate.buildDockMenu().get()),
              (QStringList{QStringLiteral("Please Login to Record"), QStringLiteral("-"),
                           QStringLiteral("Login / Settings...")}));

    // Shortcuts do nothing while signed out. Keys reach the app in order, so once a
    // marker combination of the test's own (Super+Shift+J) fired, the press before it
    // was handled.
    const auto markers = std::make_shared<int>(0); // the registration outlives the test
    ASSERT_NE(GlobalShortcutManager::shared()->registerHotKey(
                  38, GlobalShortcutManager::CommandModifier | GlobalShortcutManager::ShiftModifier,
                  [markers] { ++*markers; }),
              0u);
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t"), QStringLiteral("super+shift+j")});
    ASSERT_TRUE(test::waitUntil([&] { return *markers == 1; }));
    EXPECT_EQ(delegate.timelineWindow(), nullptr);

    // Sign in: the button opens the browser; the redirect comes back through
    // a second launch. A forged one (wrong state) is turned away first.
    auto *button = delegate.settingsWindow()->findChild<QPushButton *>(QStringLiteral("signInButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !browser.isEmpty(); }));
    const QUrl callback = test::DevBackend::answerSignInPage(browser.first(), true);
    QUrl forged = callback;
    QUrlQuery query(forged);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("not-ours"));
    forged.setQuery(query);
    // The running instance handles a launch's message before it confirms it, so the
    // forged callback has been turned away once the launch is over.
    EXPECT_EQ(secondLaunch(forged.toString(QUrl::FullyEncoded)), 0);
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_TRUE(auth->client()->isSignInPending());
    EXPECT_EQ(secondLaunch(callback.toString(QUrl::FullyEncoded)), 0);
    ASSERT_TRUE(test::waitUntil([&] { return auth->isAuthenticated(); }));
    const BackendSession session = test::awaitTask(auth->client()->currentSession());

    // Signed in, not onboarded: the guide in the chromeless window.
    ASSERT_TRUE(test::waitUntil([&] {
        return delegate.settingsWindow()->rootView()->currentScreen() == AppRootView::Screen::Onboarding;
    }));
    Preferences::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    ASSERT_TRUE(test::waitUntil(
        [&] { return delegate.settingsWindow()->windowTitle() == QStringLiteral("Quelton Settings"); }));
    EXPECT_FALSE(delegate.settingsWindow()->windowFlags() & Qt::FramelessWindowHint);

    // The signed-in menus.
    delegate.menuNeedsUpdate(delegate.statusBarMenu());
    EXPECT_EQ(texts(delegate.statusBarMenu()),
              (QStringList{
                  QStringLiteral("-"), QStringLiteral("Screen Recording"), QStringLiteral("Audio Recording"),
                  QStringLiteral("-"), QStringLiteral("Show Timeline"), QStringLiteral("Search"),
                  QStringLiteral("Settings..."), QStringLiteral("-"), QStringLiteral("Quit Quelt")}));
    EXPECT_EQ(
        texts(delegate.buildDockMenu().get()),
        (QStringList{QStringLiteral("Screen Recording"), QStringLiteral("Audio Recording"),
                     QStringLiteral("-"), QStringLiteral("Show Timeline"), QStringLiteral("Settings...")}));

    // Permission alerts: the first-time form once per kind and run, then the
    // settings form; the two kinds are independent.
    delegate.setAlertAnswerForTesting(AppDelegate::AlertAnswer::Cancel);
    delegate.showPermissionAlert(AppDelegate::Permission::Screen);
    EXPECT_EQ(delegate.lastAlertTitleForTesting(), QStringLiteral("Screen Recording Required"));
    delegate.showPermissionAlert(AppDelegate::Permission::Screen);
    EXPECT_EQ(delegate.lastAlertTitleForTesting(), QStringLiteral("Screen Recording Access"));
    delegate.setAlertAnswerForTesting(AppDelegate::AlertAnswer::FirstButton);
    delegate.showPermissionAlert(AppDelegate::Permission::Microphone);
    EXPECT_EQ(delegate.lastAlertTitleForTesting(), QStringLiteral("Microphone Required"));
    delegate.showPermissionAlert(AppDelegate::Permission::Microphone);
    EXPECT_EQ(delegate.lastAlertTitleForTesting(), QStringLiteral("Microphone Access"));
    delegate.setAlertAnswerForTesting(std::nullopt);

    // Super+Shift+T opens the timeline and closes it; a press within half a
    // second of the last toggle is dropped. The debounce reads the clock, which
    // the test drives.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    Clock::setCurrent(&clock);
    test::StandardOutputWatch printed;
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
    ASSERT_TRUE(
        test::waitUntil([&] { return delegate.timelineWindow() && delegate.timelineWindow()->isVisible(); }));
    clock.advance(std::chrono::milliseconds(499));
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
    ASSERT_TRUE(test::waitUntil([&] { return printed.contains("⏳ Skipping timeline toggle (debounced)"); }));
    EXPECT_TRUE(delegate.timelineWindow() && delegate.timelineWindow()->isVisible()) << "debounced";
    clock.advance(std::chrono::milliseconds(1));
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
    ASSERT_TRUE(test::waitUntil([&] { return delegate.timelineWindow() == nullptr; }));

    // Super+Shift+S opens the search-only square; with it open, the search
    // request goes to the open window instead.
    clock.advance(std::chrono::milliseconds(500));
    int searchRequests = 0;
    QObject::connect(&EventBus::instance(), &EventBus::posted,
                     [&](const QString &name) { searchRequests += name == events::RequestOpenSearchPanel; });
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+s")});
    ASSERT_TRUE(
        test::waitUntil([&] { return delegate.timelineWindow() && delegate.timelineWindow()->isVisible(); }));
    auto *search = static_cast<TimelineOverlayWindow *>(delegate.timelineWindow());
    EXPECT_TRUE(search->isSearchOnly());
    EXPECT_EQ(search->size(), QSize(700, 700));
    test::awaitTask(delegate.handleSearchShortcut());
    EXPECT_EQ(searchRequests, 1);
    delegate.expandTimelineWindowFromSearchOnly();
    EXPECT_FALSE(search->isSearchOnly());
    delegate.closeTimelineWindow();
    Clock::setCurrent(nullptr);

    // The launcher's actions reach the running instance.
    delegate.settingsWindow()->close();
    EXPECT_EQ(secondLaunch(QStringLiteral("--settings")), 0);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.settingsWindow()->isVisible(); }));

    // Screen recording from the menu; the icon follows within a second.
    RecordingManager *engine = delegate.recordingEngine();
    delegate.toggleRecording();
    ASSERT_TRUE(test::waitUntil([&] { return engine->isRecording(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(test::waitUntil(
        [&] { return delegate.currentStatusIconState() == AppDelegate::StatusIconState::Video; },
        std::chrono::seconds(3)));
    EXPECT_TRUE(texts(delegate.buildDockMenu().get()).contains(QStringLiteral("Screen Recording")));
    EXPECT_TRUE(delegate.buildDockMenu()->actions().first()->isChecked());

    // "Sign Out" in the settings window stops the recording, forgets the
    // session and shows the login.
    ASSERT_TRUE(test::waitUntil([&] {
        return delegate.settingsWindow()->rootView()->currentScreen() == AppRootView::Screen::Settings;
    }));
    auto *signOut = delegate.settingsWindow()->findChild<QPushButton *>(QStringLiteral("signOutButton"));
    ASSERT_NE(signOut, nullptr);
    signOut->click();
    ASSERT_TRUE(test::waitUntil([&] { return !engine->isRecording() && !auth->isAuthenticated(); },
                                std::chrono::seconds(30)));
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_THROW(test::awaitTask(auth->client()->currentSession()), std::exception);
    ASSERT_TRUE(test::waitUntil([&] {
        return delegate.settingsWindow()->rootView()->currentScreen() == AppRootView::Screen::Login;
    }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return delegate.currentStatusIconState() == AppDelegate::StatusIconState::Idle; },
        std::chrono::seconds(3)));

    // The guide's last button: a glow over the tray icon, then its menu.
    EventBus::instance().post(events::RequestHighlightMenuBar);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.menuBarGlowWindow() != nullptr; }));
    ASSERT_TRUE(
        test::waitUntil([&] { return delegate.statusBarMenu()->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_EQ(delegate.menuBarGlowWindow(), nullptr);
    delegate.statusBarMenu()->hide();

    // Neither the authorization code, the state nor any token was logged.
    flushDebugLog();
    QFile log(AppPaths::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("Ignored a quelton:// address that answers no pending sign-in"));
    const QUrlQuery answered(callback);
    for (const char *secret : {"code", "state"})
        EXPECT_FALSE(logged.contains(answered.queryItemValue(QString::fromLatin1(secret)).toUtf8()))
            << secret;
    EXPECT_FALSE(logged.contains("Bearer"));
    EXPECT_FALSE(logged.contains(session.accessToken.toUtf8()));
    EXPECT_FALSE(logged.contains(session.refreshToken.toUtf8()));

    delegate.applicationWillTerminate();
}
