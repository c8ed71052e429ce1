#include "ProcessActivity.h"

namespace quelton {

ProcessActivity::ProcessActivity(const QString &reason, QObject *parent, const QDBusConnection &systemBus)
    : QObject(parent), m_reason(reason),
      m_lock(systemBus, QStringLiteral("idle"), reason, QStringLiteral("block"))
{
    connect(&m_lock, &InhibitorLock::finished, this, &ProcessActivity::finished);
}

} // namespace quelton
