// The tray menu on a launched shell: opening it never waits for a permission
// probe, and it shows the engine's error until recording starts again.
#include "ScriptedCaptureFactory.h"
#include "app/AppDelegate.h"
#include "platform/desktop/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace quelton;

namespace {

// A probe that blocks its worker until released, as a hung sound server does.
class HangingProbe
{
public:
    desktop::ProbeResult wait()
    {
        ++m_entered;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        return {true, {}};
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    bool released()
    {
        std::lock_guard lock(m_mutex);
        return m_released;
    }
    int entered() const { return m_entered.load(); }

    // Releases the probe when the test has not within `limit`, so a GUI
    // thread stuck in a probe fails the test instead of hanging it.
    std::thread watchdog(std::chrono::seconds limit)
    {
        return std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, limit, [this] { return m_released; })) {
                m_released = true;
                m_releasedByWatchdog = true;
                m_changed.notify_all();
            }
        });
    }
    bool releasedByWatchdog()
    {
        std::lock_guard lock(m_mutex);
        return m_releasedByWatchdog;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_releasedByWatchdog = false;
    std::atomic<int> m_entered{0};
};

} // namespace

TEST(TrayMenu, OpensAtOnceWhileAPermissionProbeHangs)
{
    auto probe = std::make_shared<HangingProbe>();
    std::thread watchdog = probe->watchdog(std::chrono::seconds(20));
    auto granted = [] { return desktop::ProbeResult{true, {}}; };
    AppDelegate delegate;
    delegate.setPermissionProbes({[probe] { return probe->wait(); }, granted, granted});
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(QString()));
    PermissionsManager *permissions = delegate.permissionsManager();
    ASSERT_TRUE(test::waitUntil([&] { return probe->entered() >= 1; })) << "the launch's probes run";

    // Opening the menu asks for a new check and builds the menu from what is
    // known: nothing yet.
    delegate.statusBarMenu()->popup(QPoint(0, 0));
    EXPECT_FALSE(probe->released()) << "the menu waited for the probe";
    EXPECT_FALSE(delegate.statusBarMenu()->actions().isEmpty());
    EXPECT_FALSE(permissions->hasScreenRecordingPermission());
    delegate.statusBarMenu()->hide();

    // The answer arrives later and is published then.
    probe->release();
    EXPECT_TRUE(test::waitUntil([&] { return permissions->hasScreenRecordingPermission(); }));
    EXPECT_TRUE(test::waitUntil([&] { return !permissions->isChecking(); }));
    watchdog.join();
    EXPECT_FALSE(probe->releasedByWatchdog());
}

TEST(TrayMenu, ShowsTheEngineErrorUntilRecordingStartsAgain)
{
    auto granted = [] { return desktop::ProbeResult{true, {}}; };
    AppDelegate delegate;
    delegate.setPermissionProbes({granted, granted, granted});
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(QString()));
    RecordingManager *engine = delegate.recordingEngine();
    test::await(engine->launchPipeline());
    auto captures = std::make_shared<test::ScriptedCaptureFactory>();
    engine->setCaptureFactory(captures);
    auto rows = [&] {
        QMenu menu;
        delegate.addEngineErrorRow(&menu);
        QStringList texts;
        for (QAction *action : menu.actions())
            texts << action->text();
        return texts;
    };
    EXPECT_TRUE(rows().isEmpty());

    captures->screenStartError =
        CaptureError(CaptureError::Kind::displayUnavailable, QStringLiteral("The X display went away"));
    QCoro::waitFor(engine->startRecording());
    ASSERT_FALSE(engine->isRecording());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_TRUE(rows().first().contains(QStringLiteral("The X display went away")))
        << rows().first().toStdString();

    // Recording starts again: the old error is no longer shown, also after
    // this recording stops.
    QCoro::waitFor(engine->startRecording());
    ASSERT_TRUE(engine->isRecording());
    EXPECT_TRUE(rows().isEmpty());
    QCoro::waitFor(engine->stopRecording());
    EXPECT_TRUE(rows().isEmpty());
}

// Without an icon position (StatusNotifierItem trays; offscreen here) the
// onboarding's highlight still shows, in the top-right corner.
TEST(TrayMenu, HighlightFallsBackToTheTopRightWhenTheTrayHidesTheIcon)
{
    auto granted = [] { return desktop::ProbeResult{true, {}}; };
    AppDelegate delegate;
    delegate.setPermissionProbes({granted, granted, granted});
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(QString()));
    ASSERT_FALSE(delegate.statusItem()->geometry().isValid() && !delegate.statusItem()->geometry().isEmpty());

    delegate.highlightMenuBar();
    QWidget *glow = delegate.menuBarGlowWindow();
    ASSERT_NE(glow, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(glow->geometry())) << glow->x() << "," << glow->y();
    EXPECT_GT(glow->geometry().center().x(), screen.center().x());
    EXPECT_LT(glow->geometry().center().y(), screen.center().y());
}
