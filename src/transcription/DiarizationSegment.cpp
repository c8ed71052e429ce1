#include "DiarizationSegment.h"

namespace quelton {

QJsonObject DiarizationSegment::toJson() const
{
    return QJsonObject{
        {QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("speaker"), speaker}};
}

std::optional<DiarizationSegment> DiarizationSegment::fromJson(const QJsonObject &object)
{
    const QJsonValue start = object.value(QStringLiteral("start"));
    const QJsonValue end = object.value(QStringLiteral("end"));
    const QJsonValue speaker = object.value(QStringLiteral("speaker"));
    if (!start.isDouble() || !end.isDouble() || !speaker.isString())
        return std::nullopt;
    return DiarizationSegment{start.toDouble(), end.toDouble(), speaker.toString()};
}

} // namespace quelton
