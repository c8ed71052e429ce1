#include "InhibitorLock.h"

#include "store/DebugLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace quelton {

InhibitorLock::InhibitorLock(const QDBusConnection &bus, const QString &what, const QString &why,
                             const QString &mode, QObject *parent)
    : QObject(parent)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Quelton") << why << mode;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, what](QDBusPendingCallWatcher *self) {
        self->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *self;
        if (reply.isError() || !reply.value().isValid()) {
            debugLog(QStringLiteral("Inhibitor lock \"%1\" refused: %2").arg(what, reply.error().message()));
            emit finished(false);
            return;
        }
        if (m_released)
            return; // released before logind answered; the copy closes with the reply
        m_fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        emit finished(m_fd >= 0);
    });
}

InhibitorLock::~InhibitorLock()
{
    release();
}

void InhibitorLock::release()
{
    m_released = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace quelton
