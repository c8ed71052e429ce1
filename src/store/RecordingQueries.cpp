#include "RecordingQueries.h"

#include "store/Connection.h"

#include <QLocale>
#include <QTimeZone>

namespace quelton::RecordingQueries {

namespace {

#define RECORDING_COLUMNS                                                                                    \
    "SELECT id, display_id, start_time, end_time, file_path, file_size, width, height, frame_rate, codec, "  \
    "media_type\n"

RecordingSegment decodeRecording(const Statement &row)
{
    RecordingSegment recording;
    recording.id = row.text(0);
    recording.displayID = row.text(1);
    recording.startTime = row.date(2);
    recording.endTime = row.date(3);
    recording.filePath = row.text(4);
    recording.fileSize = row.integer64(5);
    recording.width = row.integer(6);
    recording.height = row.integer(7);
    recording.frameRate = row.integer(8);
    recording.codec = row.text(9);
    recording.mediaType = row.optionalText(10).value_or(QStringLiteral("video"));
    return recording;
}

QList<RecordingSegment> readRecordings(Statement &statement)
{
    QList<RecordingSegment> recordings;
    while (statement.next())
        recordings.append(decodeRecording(statement));
    return recordings;
}

std::optional<RecordingSegment> readFirstRecording(Statement &statement)
{
    if (!statement.next())
        return std::nullopt;
    return decodeRecording(statement);
}

std::optional<QDateTime> readOptionalDate(Statement &statement)
{
    if (!statement.next())
        return std::nullopt;
    return statement.optionalDate(0);
}

} // namespace

void insertRecording(Connection &c, const RecordingSegment &r)
{
    Statement statement =
        c.prepare("INSERT INTO recordings (id, display_id, start_time, end_time, file_path, file_size, "
                  "width, height, frame_rate, codec, media_type)\n"
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    statement.bind(1, r.id).bind(2, r.displayID).bind(3, r.startTime).bind(4, r.endTime).bind(5, r.filePath);
    statement.bindInt64(6, r.fileSize).bindInt(7, r.width).bindInt(8, r.height).bindInt(9, r.frameRate);
    statement.bind(10, r.codec).bind(11, r.mediaType);
    statement.run();
}

QList<RecordingSegment> fetchRecordingsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare(RECORDING_COLUMNS "FROM recordings\n"
                                                      "WHERE (start_time <= ? AND end_time >= ?)\n"
                                                      "   OR (start_time >= ? AND start_time <= ?)\n"
                                                      "ORDER BY start_time;");
    statement.bind(1, end).bind(2, start).bind(3, start).bind(4, end);
    return readRecordings(statement);
}

std::optional<RecordingSegment> fetchVideoRecordingAt(Connection &c, const QDateTime &time)
{
    Statement statement = c.prepare(
        RECORDING_COLUMNS "FROM recordings\n"
                          "WHERE start_time <= ? AND end_time >= ? AND media_type NOT LIKE '%audio%'\n"
                          "LIMIT 1;");
    statement.bind(1, time).bind(2, time);
    return readFirstRecording(statement);
}

std::optional<RecordingSegment> fetchRecording(Connection &c, const QString &id)
{
    Statement statement = c.prepare(RECORDING_COLUMNS "FROM recordings\n"
                                                      "WHERE id = ?\n"
                                                      "LIMIT 1;");
    statement.bind(1, id);
    return readFirstRecording(statement);
}

QSet<QString> fetchTranscribedRecordingIDs(Connection &c)
{
    Statement statement = c.prepare("SELECT DISTINCT recording_id FROM audio_transcripts_raw;");
    QSet<QString> ids;
    while (statement.next()) {
        if (const auto id = statement.optionalText(0))
            ids.insert(*id);
    }
    return ids;
}

void deleteRecording(Connection &c, const QString &id)
{
    Statement statement = c.prepare("DELETE FROM recordings WHERE id = ?;");
    statement.bind(1, id);
    statement.run();
}

int deleteRecordingsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare("DELETE FROM recordings\n"
                                    "WHERE (start_time <= ? AND end_time >= ?)\n"
                                    "   OR (start_time >= ? AND start_time <= ?);");
    statement.bind(1, end).bind(2, start).bind(3, start).bind(4, end);
    statement.run();
    return c.changes();
}

QList<RecordingSegment> fetchRecordingsStartingIn(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare(RECORDING_COLUMNS "FROM recordings\n"
                                                      "WHERE start_time >= ? AND start_time < ?\n"
                                                      "ORDER BY start_time;");
    statement.bind(1, start).bind(2, end);
    return readRecordings(statement);
}

int deleteRecordingsStartingIn(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare("DELETE FROM recordings WHERE start_time >= ? AND start_time < ?;");
    statement.bind(1, start).bind(2, end);
    statement.run();
    return c.changes();
}

qint64 fetchTotalFileSize(Connection &c)
{
    Statement statement = c.prepare("SELECT SUM(file_size) FROM recordings;");
    return statement.next() ? statement.integer64(0) : 0;
}

QList<RecordingSegment> fetchOldestRecordings(Connection &c, int limit)
{
    Statement statement = c.prepare(RECORDING_COLUMNS "FROM recordings \n"
                                                      "ORDER BY start_time ASC \n"
                                                      "LIMIT ?;");
    statement.bindInt(1, limit);
    return readRecordings(statement);
}

std::optional<QDateTime> fetchEarliestRecordingStart(Connection &c)
{
    Statement statement = c.prepare("SELECT MIN(start_time) FROM recordings;");
    return readOptionalDate(statement);
}

std::optional<QDateTime> fetchLatestRecordingStart(Connection &c)
{
    Statement statement = c.prepare("SELECT start_time FROM recordings ORDER BY end_time DESC LIMIT 1;");
    return readOptionalDate(statement);
}

QList<QDateTime> fetchAllRecordingStartTimes(Connection &c)
{
    Statement statement = c.prepare("SELECT start_time FROM recordings ORDER BY start_time ASC;");
    QList<QDateTime> times;
    while (statement.next())
        times.append(statement.date(0));
    return times;
}

QList<RecordingDaySummary> fetchRecordingDaySummaries(Connection &c, int offset, int limit)
{
    Statement statement =
        c.prepare("SELECT date(start_time, 'unixepoch', 'localtime') AS day, COUNT(*) AS cnt\n"
                  "FROM recordings\n"
                  "GROUP BY day\n"
                  "ORDER BY day DESC\n"
                  "LIMIT ? OFFSET ?;");
    statement.bindInt(1, limit).bindInt(2, offset);
    QList<RecordingDaySummary> days;
    while (statement.next()) {
        const auto dayText = statement.optionalText(0);
        const QDate date = dayText ? QLocale::c().toDate(*dayText, QStringLiteral("yyyy-MM-dd")) : QDate();
        if (!date.isValid())
            continue;
        days.append({date.startOfDay(), statement.integer(1)});
    }
    return days;
}

int countRecordingDays(Connection &c)
{
    Statement statement =
        c.prepare("SELECT COUNT(*) FROM (\n"
                  "    SELECT 1 FROM recordings GROUP BY date(start_time, 'unixepoch', 'localtime')\n"
                  ");");
    return statement.next() ? statement.integer(0) : 0;
}

QList<RecordingSegment> fetchAllRecordingsNewestFirst(Connection &c)
{
    Statement statement = c.prepare(RECORDING_COLUMNS "FROM recordings \n"
                                                      "ORDER BY start_time DESC;");
    return readRecordings(statement);
}

#undef RECORDING_COLUMNS

} // namespace quelton::RecordingQueries
