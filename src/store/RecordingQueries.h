#pragma once

#include "store/Records.h"

#include <QDateTime>
#include <QList>
#include <QSet>

#include <optional>

namespace quelton {

class Connection;

// The queries over `recordings`, run synchronously on a connection. Each
// prepares its statement, binds, steps and finalizes before it returns.
// DatabaseManager runs them on its worker; code already on the worker (inside
// DatabaseManager::run) may call them directly.
namespace RecordingQueries {

void insertRecording(Connection &c, const RecordingSegment &recording);
QList<RecordingSegment> fetchRecordingsInRange(Connection &c, const QDateTime &start, const QDateTime &end);
std::optional<RecordingSegment> fetchVideoRecordingAt(Connection &c, const QDateTime &time);
std::optional<RecordingSegment> fetchRecording(Connection &c, const QString &id);
QSet<QString> fetchTranscribedRecordingIDs(Connection &c);
void deleteRecording(Connection &c, const QString &id);
int deleteRecordingsInRange(Connection &c, const QDateTime &start, const QDateTime &end);
// Recordings whose start lies in [start, end): the rule that groups them by day.
QList<RecordingSegment> fetchRecordingsStartingIn(Connection &c, const QDateTime &start,
                                                  const QDateTime &end);
int deleteRecordingsStartingIn(Connection &c, const QDateTime &start, const QDateTime &end);
qint64 fetchTotalFileSize(Connection &c);
QList<RecordingSegment> fetchOldestRecordings(Connection &c, int limit);
std::optional<QDateTime> fetchEarliestRecordingStart(Connection &c);
std::optional<QDateTime> fetchLatestRecordingStart(Connection &c);
QList<QDateTime> fetchAllRecordingStartTimes(Connection &c);
QList<RecordingDaySummary> fetchRecordingDaySummaries(Connection &c, int offset, int limit);
int countRecordingDays(Connection &c);
QList<RecordingSegment> fetchAllRecordingsNewestFirst(Connection &c);

} // namespace RecordingQueries
} // namespace quelton
