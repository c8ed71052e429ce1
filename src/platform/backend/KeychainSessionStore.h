#pragma once

#include "platform/backend/SessionStore.h"

#include <QString>

#include <chrono>

namespace quelton {

// The session in the desktop keychain (Secret Service through QtKeychain),
// never in preferences or files: QtKeychain's insecure fallback stays off.
// A locked keychain can block for ever, so every job is awaited with a
// time-out. Threads: the GUI thread.
class KeychainSessionStore : public SessionStore
{
public:
    explicit KeychainSessionStore(QString service = QStringLiteral("Quelton"),
                                  QString key = QStringLiteral("backend-session"),
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    QCoro::Task<std::optional<QByteArray>> load() override;
    QCoro::Task<void> save(QByteArray data) override;
    QCoro::Task<void> remove() override;

private:
    QString m_service;
    QString m_key;
    std::chrono::milliseconds m_timeout;
};

} // namespace quelton
