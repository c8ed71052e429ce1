#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quelton {

// One stretch of time with one focused application: a row of
// `window_events_raw`. `endTime` is absent while it is the current one; an
// absent title differs from an empty one. Plain value.
struct WindowEvent
{
    qint64 id = 0;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    QString appName;
    std::optional<QString> windowTitle;

    bool operator==(const WindowEvent &) const = default;
};

} // namespace quelton
