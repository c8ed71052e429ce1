#include "platform/backend/BackendSession.h"

#include <QJsonDocument>

namespace quelton {

std::optional<BackendSession> BackendSession::fromTokenResponse(const QJsonObject &json, const QDateTime &now)
{
    const QJsonValue access = json.value(QLatin1String("access_token"));
    const QJsonValue refresh = json.value(QLatin1String("refresh_token"));
    const QJsonValue user = json.value(QLatin1String("user"));
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString() ||
        refresh.toString().isEmpty() || !user.isObject())
        return std::nullopt;

    BackendSession session;
    session.accessToken = access.toString();
    session.refreshToken = refresh.toString();
    session.user = user.toObject();
    if (json.value(QLatin1String("expires_at")).isDouble())
        session.expiresAt =
            QDateTime::fromSecsSinceEpoch(json.value(QLatin1String("expires_at")).toInteger(), Qt::UTC);
    else if (json.value(QLatin1String("expires_in")).isDouble())
        session.expiresAt = now.addSecs(json.value(QLatin1String("expires_in")).toInteger());
    else
        return std::nullopt;
    return session;
}

QByteArray BackendSession::serialize() const
{
    QJsonObject json{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("expires_at"), expiresAt.toSecsSinceEpoch()},
        {QStringLiteral("user"), user},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<BackendSession> BackendSession::deserialize(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // Stored sessions always carry expires_at, so `now` is never used.
    return fromTokenResponse(document.object(), QDateTime());
}

} // namespace quelton
