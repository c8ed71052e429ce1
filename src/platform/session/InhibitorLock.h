#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace quelton {

// A logind inhibitor lock (RAII over the file descriptor logind hands out:
// closing it releases the lock). Taking one is asynchronous so the GUI thread
// never waits for the system bus.
//
// Threads: GUI thread (the reply arrives on the thread that owns the object).
class InhibitorLock : public QObject
{
    Q_OBJECT
public:
    // Asks logind (org.freedesktop.login1 on `bus`) for a lock:
    // `what` ("sleep", "shutdown", "idle", colon-separated), `mode` ("delay"
    // or "block"). `whenDone(true)` once held, `whenDone(false)` on refusal.
    InhibitorLock(const QDBusConnection &bus, const QString &what, const QString &why, const QString &mode,
                  QObject *parent = nullptr);
    ~InhibitorLock() override;

    bool isHeld() const { return m_fd >= 0; }
    // Closes the descriptor now (also drops an answer still on its way).
    void release();

signals:
    void finished(bool held);

private:
    int m_fd = -1;
    bool m_released = false;
};

} // namespace quelton
