// Session signals on a private bus standing in for the system bus, with a
// fake logind that owns org.freedesktop.login1: signals from the owner reach
// SessionEvents; the same signals from any other sender are ignored; the
// inhibitor locks are held and released.
#include "platform/session/SessionEvents.h"
#include "PrivateSession.h"
#include "platform/session/ProcessActivity.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

using namespace quelton;
using namespace std::chrono_literals;

namespace {

const QString SessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Answers Inhibit with one end of a pipe and keeps the other, so the test can
// see when the lock is released (the read end then reports end of file).
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        for (int fd : readEnds)
            ::close(fd);
    }
    std::vector<int> readEnds;
    std::vector<QString> what;
    std::atomic<int> inhibits{0};

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &kind, const QString &, const QString &,
                                    const QString &mode)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnds.push_back(fds[0]);
        what.push_back(kind + QLatin1Char('/') + mode);
        QDBusUnixFileDescriptor handed(fds[1]);
        ::close(fds[1]);
        ++inhibits;
        return handed;
    }
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(SessionPath); }
};

// Counts a marker signal seen on one of the observer's own connections. Messages on a
// connection are dispatched in arrival order, so once the marker is seen every signal
// sent before it has been through the observer's handlers.
class MarkerWitness : public QObject
{
    Q_OBJECT
public:
    int seen = 0;
public slots:
    void onMarker() { ++seen; }
};

// True when the peer closed its end of the inhibitor pipe.
bool released(int readEnd)
{
    fcntl(readEnd, F_SETFL, O_NONBLOCK);
    char byte;
    return ::read(readEnd, &byte, 1) == 0;
}

class SessionEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("fake-logind")));
        ASSERT_TRUE(owner->isConnected());
        thread.start();
        logind.moveToThread(&thread);
        ASSERT_TRUE(owner->registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(owner->registerService(QStringLiteral("org.freedesktop.login1")));
        screenSaverOwner = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(sessionBus.address(), QStringLiteral("fake-screensaver")));
        ASSERT_TRUE(screenSaverOwner->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        intruder = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("intruder")));
        sessionIntruder = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(sessionBus.address(), QStringLiteral("session-intruder")));
        events = std::make_unique<SessionEvents>(
            QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("quelton-system")),
            QDBusConnection::connectToBus(sessionBus.address(), QStringLiteral("quelton-session")));
        events->start();
        ASSERT_TRUE(test::waitUntil([&] { return events->holdsSleepDelay(); }, 5s));
    }

    void TearDown() override
    {
        events.reset();
        thread.quit();
        thread.wait();
        for (const char *name : {"fake-logind", "fake-screensaver", "intruder", "session-intruder",
                                 "quelton-system", "quelton-session"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }

    static QDBusMessage signal(const QString &path, const QString &interface, const QString &name,
                               const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        return message;
    }

    test::PrivateBus systemBus;
    test::PrivateBus sessionBus;
    QThread thread;
    FakeLogind logind;
    std::unique_ptr<QDBusConnection> owner, screenSaverOwner, intruder, sessionIntruder;
    std::unique_ptr<SessionEvents> events;
};

const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

TEST_F(SessionEventsTest, SleepAndWakeFromLogindReachSessionEventsAndTheDelayLockIsReleased)
{
    EXPECT_EQ(events->sessionPath(), SessionPath);
    QSignalSpy sleep(events.get(), &SessionEvents::willSleep);
    QSignalSpy wake(events.get(), &SessionEvents::didWake);
    QSignalSpy powerOff(events.get(), &SessionEvents::willPowerOff);
    ASSERT_EQ(logind.what.front(), QStringLiteral("sleep:shutdown/delay"));
    const int delayLock = logind.readEnds.front();
    EXPECT_FALSE(released(delayLock));

    owner->send(signal(Login1Path, Manager, QStringLiteral("PrepareForSleep"), {true}));
    ASSERT_TRUE(test::waitUntil([&] { return sleep.count() == 1; }, 5s));
    events->releaseSleepDelay(); // the owner finished its chunks
    EXPECT_TRUE(test::waitUntil([&] { return released(delayLock); }, 2s));

    owner->send(signal(Login1Path, Manager, QStringLiteral("PrepareForSleep"), {false}));
    ASSERT_TRUE(test::waitUntil([&] { return wake.count() == 1; }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return events->holdsSleepDelay(); }, 5s)); // taken again

    owner->send(signal(Login1Path, Manager, QStringLiteral("PrepareForShutdown"), {true}));
    EXPECT_TRUE(test::waitUntil([&] { return powerOff.count() == 1; }, 5s));
}

TEST_F(SessionEventsTest, TheSameSignalsFromAnotherSenderAreIgnored)
{
    QSignalSpy sleep(events.get(), &SessionEvents::willSleep);
    QSignalSpy powerOff(events.get(), &SessionEvents::willPowerOff);
    QSignalSpy locked(events.get(), &SessionEvents::screenLocked);
    intruder->send(signal(Login1Path, Manager, QStringLiteral("PrepareForSleep"), {true}));
    intruder->send(signal(Login1Path, Manager, QStringLiteral("PrepareForShutdown"), {true}));
    intruder->send(signal(SessionPath, SessionInterface, QStringLiteral("Lock")));
    sessionIntruder->send(signal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                 QStringLiteral("org.freedesktop.ScreenSaver"),
                                 QStringLiteral("ActiveChanged"), {true}));
    // dbus-send is one more stranger on the bus.
    QProcess::execute(QStringLiteral("dbus-send"),
                      {QStringLiteral("--bus=") + systemBus.address(), QStringLiteral("--type=signal"),
                       Login1Path, QStringLiteral("org.freedesktop.login1.Manager.PrepareForSleep"),
                       QStringLiteral("boolean:true")});
    // A blocking call on each sender's connection returns after the bus has routed
    // everything that connection sent before it.
    for (QDBusConnection *sender : {intruder.get(), sessionIntruder.get()}) {
        sender->call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    // Then a marker on each bus, watched on the observer's own connections: once both
    // are seen, every stranger's signal has been handled (and must have been ignored).
    MarkerWitness witness;
    const QString markerPath = QStringLiteral("/test/marker");
    const QString markerInterface = QStringLiteral("org.quelton.TestMarker");
    for (const char *name : {"quelton-system", "quelton-session"}) {
        QDBusConnection connection(QString::fromLatin1(name));
        ASSERT_TRUE(connection.connect(QString(), markerPath, markerInterface, QStringLiteral("Seen"),
                                       &witness, SLOT(onMarker())));
        // The bus has the subscription once it answers a call made after it.
        connection.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    owner->send(signal(markerPath, markerInterface, QStringLiteral("Seen")));
    screenSaverOwner->send(signal(markerPath, markerInterface, QStringLiteral("Seen")));
    ASSERT_TRUE(test::waitUntil([&] { return witness.seen == 2; }, 5s));
    EXPECT_EQ(sleep.count(), 0);
    EXPECT_EQ(powerOff.count(), 0);
    EXPECT_EQ(locked.count(), 0);
    EXPECT_FALSE(events->isScreenLocked());
}

TEST_F(SessionEventsTest, LockAndUnlockFromLogindAndTheScreenSaverReportChangesOnly)
{
    QSignalSpy locked(events.get(), &SessionEvents::screenLocked);
    QSignalSpy unlocked(events.get(), &SessionEvents::screenUnlocked);
    owner->send(signal(SessionPath, SessionInterface, QStringLiteral("Lock")));
    ASSERT_TRUE(test::waitUntil([&] { return locked.count() == 1; }, 5s));
    // The screen saver saying the same adds nothing.
    screenSaverOwner->send(signal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                  QStringLiteral("ActiveChanged"), {true}));
    screenSaverOwner->send(signal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                  QStringLiteral("ActiveChanged"), {false}));
    ASSERT_TRUE(test::waitUntil([&] { return unlocked.count() == 1; }, 5s));
    EXPECT_EQ(locked.count(), 1);
    QVariantMap changed{{QStringLiteral("LockedHint"), true}};
    owner->send(signal(SessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), {SessionInterface, changed, QStringList()}));
    EXPECT_TRUE(test::waitUntil([&] { return locked.count() == 2; }, 5s));
    EXPECT_TRUE(events->isScreenLocked());
}

TEST_F(SessionEventsTest, ProcessActivityHoldsAnIdleBlockWhileItLives)
{
    auto activity = std::make_unique<ProcessActivity>(
        QStringLiteral("Recording Audio/Video in Quelt"), nullptr,
        QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("quelton-system")));
    ASSERT_TRUE(test::waitUntil([&] { return activity->isHeld(); }, 5s));
    EXPECT_EQ(logind.what.back(), QStringLiteral("idle/block"));
    const int lock = logind.readEnds.back();
    EXPECT_FALSE(released(lock));
    activity.reset();
    EXPECT_TRUE(test::waitUntil([&] { return released(lock); }, 2s));
}

TEST(SessionEventsWithoutLogind, StartsAndHoldsNothing)
{
    test::PrivateBus bus;
    SessionEvents events(QDBusConnection::connectToBus(bus.address(), QStringLiteral("lonely-system")),
                         QDBusConnection::connectToBus(bus.address(), QStringLiteral("lonely-session")));
    QSignalSpy delay(&events, &SessionEvents::sleepDelayChanged);
    events.start();
    ASSERT_TRUE(test::waitUntil([&] { return delay.count() == 1; }, 5s));
    EXPECT_FALSE(events.holdsSleepDelay());
    EXPECT_TRUE(events.sessionPath().isEmpty());
}

} // namespace

#include "SessionEventsTest.moc"
