#pragma once

#include <QDateTime>
#include <QString>

namespace quelton {

// The timeline's date label: "Today, <time>" and "Yesterday, <time>" in the
// locale's medium time style, every other date as "MMM d, HH:mm:ss".
// `now` is the current time (tests pass their own).
QString formatTimelineDate(const QDateTime &date, const QDateTime &now);
QString formatTimelineDate(const QDateTime &date);

} // namespace quelton
