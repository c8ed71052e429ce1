#include "DisplayInfo.h"

#include <QHashFunctions>
#include <QJsonValue>

namespace quelton {

DisplayInfo DisplayInfo::fromDisplay(quint32 displayID, int width, int height)
{
    const QString id = QString::number(displayID);
    return DisplayInfo{id, QStringLiteral("Display ") + id, width, height};
}

QJsonObject DisplayInfo::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
    };
}

std::optional<DisplayInfo> DisplayInfo::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue width = object.value(QLatin1String("width"));
    const QJsonValue height = object.value(QLatin1String("height"));
    if (!id.isString() || !name.isString() || !width.isDouble() || !height.isDouble())
        return std::nullopt;
    return DisplayInfo{id.toString(), name.toString(), width.toInt(), height.toInt()};
}

size_t qHash(const DisplayInfo &display, size_t seed) noexcept
{
    return qHashMulti(seed, display.id, display.name, display.width, display.height);
}

} // namespace quelton
