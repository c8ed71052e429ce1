// Sleep, wake, power-off and screen lock pause and resume recording.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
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
    void spin(std::chrono::milliseconds duration)
    {
        waitUntil([] { return false; }, duration);
    }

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

    manager->handleDidWake();
    spin(std::chrono::milliseconds(700));
    EXPECT_FALSE(manager->isRecording()) << "resume waits one second after wake";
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
    manager->handleDidWake();
    waitForState(false, true);
    EXPECT_TRUE(log.contains(QStringLiteral("ResumeVideo=false, ResumeAudio=true")));
}

// A machine that wakes to a locked screen stays paused until the unlock.
TEST_F(Interruptions, LockThenSleepThenWakeStaysPausedUntilUnlock)
{
    start(true, true);
    manager->handleScreenLocked();
    waitForState(false, false);
    manager->handleWillSleep();
    spin(std::chrono::milliseconds(200));
    manager->handleDidWake();
    spin(std::chrono::milliseconds(1800));
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(manager->isRecordingAudio());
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
    manager->handleDidWake();
    spin(std::chrono::milliseconds(1500));
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(manager->isRecordingAudio());
}

TEST_F(Interruptions, AUserStopDuringALockMeansNoRestartAtUnlock)
{
    start(true, false);
    manager->handleScreenLocked();
    waitForState(false, false);
    QCoro::waitFor(manager->startRecording());
    QCoro::waitFor(manager->stopRecording(false));
    manager->handleScreenUnlocked();
    spin(std::chrono::milliseconds(500));
    EXPECT_FALSE(manager->isRecording());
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
    manager->handleDidWake();
    spin(std::chrono::milliseconds(1500));
    EXPECT_FALSE(manager->isAnyRecording());
    EXPECT_TRUE(log.contains(QStringLiteral("▶️ Recording not resumed: not signed in")));
    EXPECT_FALSE(manager->shouldResumeRecordingAfterInterruption());

    signedIn = true;
    manager->handleDidWake();
    spin(std::chrono::milliseconds(1300));
    EXPECT_FALSE(manager->isAnyRecording());

    start(true, false);
    signedIn = false;
    manager->handleScreenLocked();
    waitForState(false, false);
    manager->handleScreenUnlocked();
    spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(manager->isRecording());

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
    manager->handleDidWake();
    spin(std::chrono::milliseconds(1300));
    EXPECT_TRUE(log.contains(
        QStringLiteral("▶️ Handling interruption end. ResumeVideo=false, ResumeAudio=false")));
    EXPECT_FALSE(manager->isAnyRecording());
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
    spin(std::chrono::milliseconds(300)); // the events learn the name's owner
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
