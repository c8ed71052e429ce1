#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quelton {

// A display that can be recorded. The id is the display's 32-bit id (here the
// RandR monitor's output id) in decimal; the name is "Display <id>".
// Plain value.
struct DisplayInfo
{
    QString id;
    QString name;
    int width = 0;
    int height = 0;

    bool operator==(const DisplayInfo &) const = default;

    static DisplayInfo fromDisplay(quint32 displayID, int width, int height);

    // Keyed coding with "id", "name", "width", "height", all required.
    QJsonObject toJson() const;
    static std::optional<DisplayInfo> fromJson(const QJsonObject &object);
};

size_t qHash(const DisplayInfo &display, size_t seed = 0) noexcept;

} // namespace quelton

Q_DECLARE_METATYPE(quelton::DisplayInfo)
