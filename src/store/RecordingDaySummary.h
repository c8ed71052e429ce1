#pragma once

#include <QDateTime>

namespace quelton {

// One calendar day (local midnight in the current time zone) and the number of
// recordings that start on it. Built by the day-summary query. Plain value.
struct RecordingDaySummary
{
    QDateTime day;
    int count = 0;

    bool operator==(const RecordingDaySummary &) const = default;
};

} // namespace quelton
