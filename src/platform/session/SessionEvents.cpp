#include "SessionEvents.h"

#include "InhibitorLock.h"
#include "store/DebugLog.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>

#include <unistd.h>

namespace quelton {

namespace {

const QString Login1 = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Login1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString ScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr auto SleepDelayLimit = std::chrono::seconds(4);

} // namespace

class SessionEvents::NameOwner
{
public:
    NameOwner(const QDBusConnection &bus, const QString &name)
        : m_name(name), m_watcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange)
    {
        QObject::connect(
            &m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, &m_watcher,
            [this](const QString &, const QString &, const QString &newOwner) { m_owner = newOwner; });
        if (QDBusConnectionInterface *interface = bus.interface()) {
            const QDBusReply<QString> reply = interface->serviceOwner(name);
            if (reply.isValid())
                m_owner = reply.value();
        }
    }

    QString name() const { return m_name; }
    // True when `sender` (a unique name) owns the name now.
    bool owns(const QString &sender) const { return !m_owner.isEmpty() && sender == m_owner; }

private:
    QString m_name;
    QString m_owner;
    QDBusServiceWatcher m_watcher;
};

SessionEvents::SessionEvents(QObject *parent)
    : SessionEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{}

SessionEvents::SessionEvents(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                             QObject *parent)
    : QObject(parent), m_systemBus(systemBus), m_sessionBus(sessionBus)
{}

SessionEvents::~SessionEvents() = default;

void SessionEvents::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_systemBus.isConnected()) {
        m_logind = std::make_unique<NameOwner>(m_systemBus, Login1);
        // No sender filter in the match: the owner check below is ours.
        m_systemBus.connect(QString(), Login1Path, Login1Manager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(onPrepareForSleep(bool, QDBusMessage)));
        m_systemBus.connect(QString(), Login1Path, Login1Manager, QStringLiteral("PrepareForShutdown"), this,
                            SLOT(onPrepareForShutdown(bool, QDBusMessage)));
        resolveSessionPath();
        if (!m_sessionPath.isEmpty()) {
            m_systemBus.connect(QString(), m_sessionPath, Login1Session, QStringLiteral("Lock"), this,
                                SLOT(onSessionLock(QDBusMessage)));
            m_systemBus.connect(QString(), m_sessionPath, Login1Session, QStringLiteral("Unlock"), this,
                                SLOT(onSessionUnlock(QDBusMessage)));
            m_systemBus.connect(
                QString(), m_sessionPath, Properties, QStringLiteral("PropertiesChanged"), this,
                SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
        }
        takeSleepDelay();
    }
    if (m_sessionBus.isConnected()) {
        m_screenSaver = std::make_unique<NameOwner>(m_sessionBus, ScreenSaver);
        for (const QString &path :
             {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
            m_sessionBus.connect(QString(), path, ScreenSaver, QStringLiteral("ActiveChanged"), this,
                                 SLOT(onScreenSaverActiveChanged(bool, QDBusMessage)));
        }
    }
}

void SessionEvents::resolveSessionPath()
{
    // Our own session: by process, else by the session id logind gave us.
    QDBusMessage byPid =
        QDBusMessage::createMethodCall(Login1, Login1Path, Login1Manager, QStringLiteral("GetSessionByPID"));
    byPid << uint(getpid());
    QDBusReply<QDBusObjectPath> reply = m_systemBus.call(byPid, QDBus::Block, 1000);
    if (!reply.isValid() && !qEnvironmentVariableIsEmpty("XDG_SESSION_ID")) {
        QDBusMessage byId =
            QDBusMessage::createMethodCall(Login1, Login1Path, Login1Manager, QStringLiteral("GetSession"));
        byId << qEnvironmentVariable("XDG_SESSION_ID");
        reply = m_systemBus.call(byId, QDBus::Block, 1000);
    }
    m_sessionPath = reply.isValid() ? reply.value().path() : QString();
}

bool SessionEvents::holdsSleepDelay() const
{
    return m_sleepDelay && m_sleepDelay->isHeld();
}

void SessionEvents::takeSleepDelay()
{
    if (holdsSleepDelay())
        return;
    m_sleepDelay = std::make_unique<InhibitorLock>(m_systemBus, QStringLiteral("sleep:shutdown"),
                                                   QStringLiteral("Finishing the recording's current chunks"),
                                                   QStringLiteral("delay"));
    connect(m_sleepDelay.get(), &InhibitorLock::finished, this, &SessionEvents::sleepDelayChanged);
}

void SessionEvents::releaseSleepDelay()
{
    if (m_releaseTimer)
        m_releaseTimer->stop();
    if (m_sleepDelay) {
        m_sleepDelay.reset();
        emit sleepDelayChanged(false);
    }
}

void SessionEvents::armReleaseTimer()
{
    if (!m_releaseTimer) {
        m_releaseTimer = Clock::current().createTimer(this);
        connect(m_releaseTimer.get(), &ClockTimer::timeout, this, &SessionEvents::releaseSleepDelay);
    }
    m_releaseTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(SleepDelayLimit), false);
}

bool SessionEvents::fromLogind(const QDBusMessage &message) const
{
    if (m_logind && m_logind->owns(message.service()))
        return true;
    debugLog(QStringLiteral("Ignored %1 from %2: it does not own %3")
                 .arg(message.member(), message.service(), Login1));
    return false;
}

bool SessionEvents::fromScreenSaver(const QDBusMessage &message) const
{
    if (m_screenSaver && m_screenSaver->owns(message.service()))
        return true;
    debugLog(QStringLiteral("Ignored %1 from %2: it does not own %3")
                 .arg(message.member(), message.service(), ScreenSaver));
    return false;
}

void SessionEvents::onPrepareForSleep(bool starting, const QDBusMessage &message)
{
    if (!fromLogind(message))
        return;
    if (starting) {
        armReleaseTimer();
        emit willSleep();
    } else {
        takeSleepDelay();
        emit didWake();
    }
}

void SessionEvents::onPrepareForShutdown(bool starting, const QDBusMessage &message)
{
    if (!fromLogind(message))
        return;
    if (starting) {
        armReleaseTimer();
        emit willPowerOff();
    } else {
        takeSleepDelay(); // the shutdown was called off
    }
}

void SessionEvents::onSessionLock(const QDBusMessage &message)
{
    if (fromLogind(message))
        setLocked(true);
}

void SessionEvents::onSessionUnlock(const QDBusMessage &message)
{
    if (fromLogind(message))
        setLocked(false);
}

void SessionEvents::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &, const QDBusMessage &message)
{
    if (interface != Login1Session || !changed.contains(QStringLiteral("LockedHint")) || !fromLogind(message))
        return;
    setLocked(changed.value(QStringLiteral("LockedHint")).toBool());
}

void SessionEvents::onScreenSaverActiveChanged(bool active, const QDBusMessage &message)
{
    if (fromScreenSaver(message))
        setLocked(active);
}

void SessionEvents::setLocked(bool locked)
{
    if (locked == m_screenLocked)
        return;
    m_screenLocked = locked;
    if (locked)
        emit screenLocked();
    else
        emit screenUnlocked();
}

} // namespace quelton
