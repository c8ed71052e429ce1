#include "TrayHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace quelton::desktop {

TrayHost::TrayHost(QObject *parent) : QObject(parent) {}

void TrayHost::probe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        setAnswer(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<bool> reply = *finished;
        setAnswer(!reply.isError() && reply.value());
        finished->deleteLater();
    });
}

void TrayHost::setAnswer(bool isStatusNotifierHost)
{
    m_isStatusNotifierHost = isStatusNotifierHost;
    emit answered(isStatusNotifierHost);
}

} // namespace quelton::desktop
