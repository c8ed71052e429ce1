#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quelton {

// A signed-in session as the backend hands it out: the bearer token, the
// token that renews it, when the bearer token expires, and the user record
// (kept whole; the shell reads no field of it).
struct BackendSession
{
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    QJsonObject user;

    bool isExpiredAt(const QDateTime &now, int marginSeconds = 60) const
    {
        return !expiresAt.isValid() || now.secsTo(expiresAt) <= marginSeconds;
    }

    // The token endpoint's answer: access_token, refresh_token, expires_at
    // (seconds since 1970) or expires_in (seconds), user. `now` resolves
    // expires_in. Absent when a required member is missing or not text.
    static std::optional<BackendSession> fromTokenResponse(const QJsonObject &json, const QDateTime &now);

    // The form kept in the keychain.
    QByteArray serialize() const;
    static std::optional<BackendSession> deserialize(const QByteArray &data);
};

} // namespace quelton
