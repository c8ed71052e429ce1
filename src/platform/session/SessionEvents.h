#pragma once

#include "core/Clock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

namespace quelton {

class InhibitorLock;

// The desktop session's power and lock signals, as the recording engine
// needs them: will-sleep, did-wake and will-power-off from logind
// (PrepareForSleep, PrepareForShutdown on the system bus); screen-locked and
// screen-unlocked from logind's session (Lock, Unlock, LockedHint) and from
// org.freedesktop.ScreenSaver's ActiveChanged on the session bus.
//
// Every signal is accepted only when its sender is the unique name that owns
// the well-known name right then (org.freedesktop.login1, or
// org.freedesktop.ScreenSaver); anything else is ignored and logged. Lock and
// unlock are reported on a change of state only, whichever source said it.
//
// While started it holds a logind delay inhibitor for sleep and shutdown, so
// the chunks being written can finish: at will-sleep / will-power-off the
// owner does its work and calls releaseSleepDelay() (it is released after
// 4 s in any case, below logind's usual 5 s limit); after wake it is taken
// again.
//
// Threads: GUI thread only; signals are emitted there.
class SessionEvents : public QObject
{
    Q_OBJECT
public:
    explicit SessionEvents(QObject *parent = nullptr);
    // For tests: other buses than the system and session buses.
    SessionEvents(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                  QObject *parent = nullptr);
    ~SessionEvents() override;

    // Subscribes to the signals and takes the delay inhibitor. Idempotent.
    void start();
    // The owner finished what it does before sleep or power-off.
    void releaseSleepDelay();

    bool holdsSleepDelay() const;
    bool isScreenLocked() const { return m_screenLocked; }
    // The logind session object watched for Lock/Unlock (empty when none).
    QString sessionPath() const { return m_sessionPath; }

signals:
    void willSleep();
    void didWake();
    void willPowerOff();
    void screenLocked();
    void screenUnlocked();
    // logind answered the delay-inhibitor request (held or refused).
    void sleepDelayChanged(bool held);

private slots:
    void onPrepareForSleep(bool starting, const QDBusMessage &message);
    void onPrepareForShutdown(bool starting, const QDBusMessage &message);
    void onSessionLock(const QDBusMessage &message);
    void onSessionUnlock(const QDBusMessage &message);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated, const QDBusMessage &message);
    void onScreenSaverActiveChanged(bool active, const QDBusMessage &message);

private:
    // The unique name owning a well-known name, kept current by a watcher.
    class NameOwner;

    bool fromLogind(const QDBusMessage &message) const;
    bool fromScreenSaver(const QDBusMessage &message) const;
    void resolveSessionPath();
    void takeSleepDelay();
    void armReleaseTimer();
    void setLocked(bool locked);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    std::unique_ptr<NameOwner> m_logind;
    std::unique_ptr<NameOwner> m_screenSaver;
    std::unique_ptr<InhibitorLock> m_sleepDelay;
    std::unique_ptr<ClockTimer> m_releaseTimer;
    QString m_sessionPath;
    bool m_started = false;
    bool m_screenLocked = false;
};

} // namespace quelton
