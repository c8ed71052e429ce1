#include "RecordingSegment.h"

#include <QJsonValue>
#include <QUuid>

namespace quelton {

namespace {

double toSeconds(const QDateTime &time)
{
    return time.toMSecsSinceEpoch() / 1000.0;
}

QDateTime fromSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

} // namespace

QString RecordingSegment::makeID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject RecordingSegment::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("displayID"), displayID},
        {QStringLiteral("startTime"), toSeconds(startTime)},
        {QStringLiteral("endTime"), toSeconds(endTime)},
        {QStringLiteral("filePath"), filePath},
        {QStringLiteral("fileSize"), fileSize},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("frameRate"), frameRate},
        {QStringLiteral("codec"), codec},
        {QStringLiteral("mediaType"), mediaType},
    };
}

std::optional<RecordingSegment> RecordingSegment::fromJson(const QJsonObject &object)
{
    static const char *const required[] = {"id",        "displayID", "startTime", "endTime",
                                           "filePath",  "fileSize",  "width",     "height",
                                           "frameRate", "codec",     "mediaType"};
    for (const char *key : required) {
        if (!object.contains(QLatin1String(key)))
            return std::nullopt;
    }
    const auto text = [&](const char *key) { return object.value(QLatin1String(key)); };
    if (!text("id").isString() || !text("displayID").isString() || !text("filePath").isString() ||
        !text("codec").isString() || !text("mediaType").isString() || !text("startTime").isDouble() ||
        !text("endTime").isDouble() || !text("fileSize").isDouble() || !text("width").isDouble() ||
        !text("height").isDouble() || !text("frameRate").isDouble())
        return std::nullopt;
    RecordingSegment segment;
    segment.id = text("id").toString();
    segment.displayID = text("displayID").toString();
    segment.startTime = fromSeconds(text("startTime").toDouble());
    segment.endTime = fromSeconds(text("endTime").toDouble());
    segment.filePath = text("filePath").toString();
    segment.fileSize = text("fileSize").toInteger();
    segment.width = text("width").toInt();
    segment.height = text("height").toInt();
    segment.frameRate = text("frameRate").toInt();
    segment.codec = text("codec").toString();
    segment.mediaType = text("mediaType").toString();
    return segment;
}

} // namespace quelton
