#include "Transcript.h"

#include <QJsonValue>

namespace quelton {

QJsonObject Transcript::toJson() const
{
    QJsonObject object{
        {QStringLiteral("recordingID"), recordingID},
        {QStringLiteral("startOffset"), startOffset},
        {QStringLiteral("endOffset"), endOffset},
        {QStringLiteral("text"), text},
        {QStringLiteral("createdAt"), createdAt.toMSecsSinceEpoch() / 1000.0},
    };
    if (id)
        object.insert(QStringLiteral("id"), *id);
    if (speakerLabel)
        object.insert(QStringLiteral("speakerLabel"), *speakerLabel);
    return object;
}

std::optional<Transcript> Transcript::fromJson(const QJsonObject &object)
{
    const auto value = [&](const char *key) { return object.value(QLatin1String(key)); };
    if (!value("recordingID").isString() || !value("startOffset").isDouble() ||
        !value("endOffset").isDouble() || !value("text").isString() || !value("createdAt").isDouble())
        return std::nullopt;
    Transcript transcript;
    if (object.contains(QLatin1String("id"))) {
        if (!value("id").isDouble())
            return std::nullopt;
        transcript.id = value("id").toInteger();
    }
    if (object.contains(QLatin1String("speakerLabel"))) {
        if (!value("speakerLabel").isString())
            return std::nullopt;
        transcript.speakerLabel = value("speakerLabel").toString();
    }
    transcript.recordingID = value("recordingID").toString();
    transcript.startOffset = value("startOffset").toDouble();
    transcript.endOffset = value("endOffset").toDouble();
    transcript.text = value("text").toString();
    transcript.createdAt =
        QDateTime::fromMSecsSinceEpoch(qRound64(value("createdAt").toDouble() * 1000.0), Qt::UTC);
    return transcript;
}

} // namespace quelton
