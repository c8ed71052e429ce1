#pragma once

#include "InhibitorLock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace quelton {

// What keeps the computer from idling into sleep while Quelton records: a
// logind "idle" inhibitor in block mode, held from construction until the
// object goes away. Without logind nothing is held and recording goes on.
//
// Threads: GUI thread.
class ProcessActivity : public QObject
{
    Q_OBJECT
public:
    explicit ProcessActivity(const QString &reason, QObject *parent = nullptr,
                             const QDBusConnection &systemBus = QDBusConnection::systemBus());

    QString reason() const { return m_reason; }
    bool isHeld() const { return m_lock.isHeld(); }

signals:
    // logind answered: held or refused.
    void finished(bool held);

private:
    QString m_reason;
    InhibitorLock m_lock;
};

} // namespace quelton
