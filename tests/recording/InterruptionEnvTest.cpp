// Sleep, wake, power-off and screen lock pause and resume recording.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "core/Clock.h"
#include "platform/session/SessionEvents.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

class Interruptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
        manager = makeReadyManager(quickSettings());
    }
    void TearDown() override
    {
        manager->stopAllAndWait();
        manager.reset();
    }

    void start(bool screen, bool audio)
    {
        if (screen)
            QCoro::waitFor(manager->startRecording());
        if (audio)
            QCoro::waitFor(manager->startAudioRecording());
        ASSERT_EQ(manager->isRecording(), screen);
        ASSERT_EQ(manager->isRecordingAudio(), audio);
    }
    bool settled() { return !manager->isStartingRecording() && !manager->isStartingAudioRecording(); }
    void waitForState(bool screen, bool audio, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        EXPECT_TRUE(waitUntil(
            [&] {
                return settled() && manager->isRecording() == screen && manager->isRecordingAudio() == audio;
            },
            timeout))
            << "screen " << manager->isRecording() << " audio " << manager->isRecordingAudio();
    }
    // A wake whose one-second resume delay runs on `clock`, which the test advances.
    void wake()
    {
        Clock::setCurrent(&clock);
        manager->handleDidWake(); // makes the delay's timer now
        Clock::setCurrent(nullptr);
    }
    // Lets the resume delay end; what the engine does then starts at once.
    void endResumeDelay() { clock.advance(std::chrono::seconds(1)); }
    bool startingOrRecording()
    {
        return manager->isAnyRecording() || manager->isStartingRecording() ||
               manager->isStartingAudioRecording();
    }

    ManualClock clock{QDateTime::currentDateTimeUtc()};

    std::unique_ptr<RecordingManager> manager;
    TonePlayer mic{QStringLiteral("micfeed"), 440};
};

} // namespace

TEST_F(Interruptions, SleepPausesBothAndWakeResumesThemAfterASecond)
{
    start(true, true);
    LogCapture log;
    manager->handleWillSleep();
    waitForState(false, false);
    EXPECT_TRUE(manager->shouldResumeRecordingAfterInterruption());
    EXPECT_TRUE(manager->shouldResumeAudioRecordingAfterInterruption());

    wake();
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(startingOrRecording()) << "resume waits one second after wake";
    clock.advance(std::chrono::milliseconds(1));
    waitForState(true, true);
    EXPECT_TRUE(log.contains(QStringLiteral("⏸️ Pausing Video for interruption...")));
    EXPECT_TRUE(log.contains(QStringLiteral("⏸️ Pausing Audio for interruption...")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("▶️ Handling interruption end. ResumeVideo=true, ResumeAudio=true")));
}

TEST_F(Interruptions, SleepWhileOnlyAudioRecordsResumesOnlyAudio)
{
    start(false, true);
    LogCapture log;
    manager->handleWillSleep();
    waitForState(false, false);
    wake();
    endResumeDelay();
    waitForState(false, true);
    EXPECT_TRUE(log.contains(QStringLiteral("ResumeVideo=false, ResumeAudio=true")));
}

// A machine that wakes to a locked screen stays paused until the unlock.
TEST_F(Interruptions, LockThenSleepThenWakeStaysPausedUntilUnlock)
{
    start(true, true);
    manager->handleScreenLocked();
    waitForState(false, false);
    LogCapture log;
    manager->handleWillSleep();
    waitForState(false, false);
    wake();
    endResumeDelay();
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(QStringLiteral("▶️ Woke to a locked screen; recording resumes at unlock"));
    }));
    EXPECT_FALSE(startingOrRecording());
    EXPECT_TRUE(manager->shouldResumeRecordingAfterInterruption());

    manager->handleScreenUnlocked();
    waitForState(true, true);
}

TEST_F(Interruptions, PowerOffStopsForGoodAndAWakeRestartsNothing)
{
    start(true, true);
    manager->handleWillPowerOff();
    waitForState(false, false);
    EXPECT_FALSE(manager->shouldResumeRecordingAfterInterruption());
    EXPECT_FALSE(manager->shouldResumeAudioRecordingAfterInterruption());
    LogCapture log;
    wake();
    endResumeDelay();
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(
            QStringLiteral("▶️ Handling interruption end. ResumeVideo=false, ResumeAudio=false"));
    }));
    EXPECT_FALSE(startingOrRecording());
}

TEST_F(Interruptions, AUserStopDuringALockMeansNoRestartAtUnlock)
{
    start(true, false);
    manager->handleScreenLocked();
    waitForState(false, false);
    QCoro::waitFor(manager->startRecording());
    QCoro::waitFor(manager->stopRecording(false));
    manager->handleScreenUnlocked(); // a resume would have started by now
    EXPECT_FALSE(startingOrRecording());
}

// Nobody signed in at wake or unlock: recording stays stopped, and a later
// wake or unlock does not bring it back either.
TEST_F(Interruptions, NoResumeWhenTheResumeGuardRefuses)
{
    bool signedIn = false;
    manager->setResumeGuard([&] { return signedIn; });
    start(true, true);
    manager->handleWillSleep();
    waitForState(false, false);
    LogCapture log;
    wake();
    endResumeDelay();
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains(QStringLiteral("▶️ Recording not resumed: not signed in")); }));
    EXPECT_FALSE(startingOrRecording());
    EXPECT_FALSE(manager->shouldResumeRecordingAfterInterruption());

    signedIn = true;
    wake();
    endResumeDelay(); // nothing left to resume: it starts nothing
    EXPECT_FALSE(startingOrRecording());

    start(true, false);
    signedIn = false;
    manager->handleScreenLocked();
    waitForState(false, false);
    manager->handleScreenUnlocked(); // a resume would have started by now
    EXPECT_FALSE(startingOrRecording());

    // Signed in: the guard lets the next interruption's end resume.
    signedIn = true;
    start(true, false);
    manager->handleScreenLocked();
    waitForState(false, false);
    manager->handleScreenUnlocked();
    waitForState(true, false);
}

TEST_F(Interruptions, WakeWithoutSleepOnlyLogs)
{
    LogCapture log;
    wake();
    endResumeDelay();
    EXPECT_TRUE(waitUntil([&] {
        return log.contains(
            QStringLiteral("▶️ Handling interruption end. ResumeVideo=false, ResumeAudio=false"));
    }));
    EXPECT_FALSE(startingOrRecording());
}

// The whole road on the session's bus: logind's PrepareForSleep from the
// owner of org.freedesktop.login1 pauses recording, its end resumes it.
TEST_F(Interruptions, LogindSleepSignalsPauseAndResumeOverDBus)
{
    QDBusConnection logind =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.isConnected());
    QObject root;
    logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &root);
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    SessionEvents events(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    manager->setupSystemEventObservers(&events);
    // The bus has the events' subscriptions once it answers a call made after them.
    QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    start(true, true);

    auto prepareForSleep = [&](bool starting) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << starting;
        logind.send(signal);
    };
    prepareForSleep(true);
    waitForState(false, false);
    prepareForSleep(false);
    waitForState(true, true);

    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}
