#include "EventQueries.h"

#include "store/Connection.h"

namespace quelton::EventQueries {

namespace {

// The three statements that cut a deleted range out of one table.
struct TrimStatements
{
    SqlText deleteInside;
    SqlText cutTail;
    SqlText cutHead;
};

constexpr TrimStatements kWindowEventTrim{
    "DELETE FROM window_events_raw WHERE start_time >= ? AND end_time IS NOT NULL AND end_time <= ?;",
    "UPDATE window_events_raw SET end_time = ?\n"
    "WHERE start_time < ? AND end_time IS NOT NULL AND end_time > ? AND end_time <= ?;",
    "UPDATE window_events_raw SET start_time = ? WHERE start_time >= ? AND start_time < ?;",
};

constexpr TrimStatements kMeetingSessionTrim{
    "DELETE FROM meeting_sessions_raw WHERE start_time >= ? AND end_time IS NOT NULL AND end_time <= ?;",
    "UPDATE meeting_sessions_raw SET end_time = ?\n"
    "WHERE start_time < ? AND end_time IS NOT NULL AND end_time > ? AND end_time <= ?;",
    "UPDATE meeting_sessions_raw SET start_time = ? WHERE start_time >= ? AND start_time < ?;",
};

void trim(Connection &c, const TrimStatements &statements, const QDateTime &start, const QDateTime &end)
{
    const double s = toDatabaseSeconds(start);
    const double e = toDatabaseSeconds(end);
    c.executeWithDoubles(statements.deleteInside, {s, e});
    c.executeWithDoubles(statements.cutTail, {s, s, s, e});
    c.executeWithDoubles(statements.cutHead, {e, s, e});
}

void setEndTimeByID(Connection &c, SqlText sql, qint64 id, const QDateTime &end)
{
    Statement statement = c.prepare(sql);
    statement.bind(1, end).bindInt64(2, id);
    statement.run();
}

void setEndTimeOfOpenRows(Connection &c, SqlText sql, const QDateTime &end)
{
    Statement statement = c.prepare(sql);
    statement.bind(1, end);
    statement.run();
}

} // namespace

qint64 insertWindowEvent(Connection &c, const QString &appName, const std::optional<QString> &windowTitle,
                         const QDateTime &start)
{
    Statement statement =
        c.prepare("INSERT INTO window_events_raw (start_time, app_name, window_title) VALUES (?, ?, ?);");
    statement.bind(1, start).bind(2, appName).bind(3, windowTitle);
    statement.run();
    return c.lastInsertRowID();
}

void closeWindowEvent(Connection &c, qint64 id, const QDateTime &end)
{
    setEndTimeByID(c, "UPDATE window_events_raw SET end_time = ? WHERE id = ?;", id, end);
}

void closeOpenWindowEvents(Connection &c, const QDateTime &end)
{
    setEndTimeOfOpenRows(c, "UPDATE window_events_raw SET end_time = ? WHERE end_time IS NULL;", end);
}

qint64 insertMeetingSession(Connection &c, MeetingKind kind, const QString &appName,
                            const std::optional<QString> &windowTitle, const QDateTime &start)
{
    Statement statement = c.prepare("INSERT INTO meeting_sessions_raw (start_time, meeting_kind, app_name, "
                                    "window_title) VALUES (?, ?, ?, ?);");
    statement.bind(1, start).bind(2, rawValue(kind)).bind(3, appName).bind(4, windowTitle);
    statement.run();
    return c.lastInsertRowID();
}

void closeMeetingSession(Connection &c, qint64 id, const QDateTime &end)
{
    setEndTimeByID(c, "UPDATE meeting_sessions_raw SET end_time = ? WHERE id = ?;", id, end);
}

void closeOpenMeetingSessions(Connection &c, const QDateTime &end)
{
    setEndTimeOfOpenRows(c, "UPDATE meeting_sessions_raw SET end_time = ? WHERE end_time IS NULL;", end);
}

void trimWindowEventsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    trim(c, kWindowEventTrim, start, end);
}

void trimMeetingSessionsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    trim(c, kMeetingSessionTrim, start, end);
}

QList<WindowEvent> fetchWindowEventsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare("SELECT id, start_time, end_time, app_name, window_title\n"
                                    "FROM window_events_raw\n"
                                    "WHERE start_time <= ? AND (end_time IS NULL OR end_time >= ?)\n"
                                    "ORDER BY start_time ASC;");
    statement.bind(1, end).bind(2, start);
    QList<WindowEvent> events;
    while (statement.next()) {
        events.append(WindowEvent{statement.integer64(0), statement.date(1), statement.optionalDate(2),
                                  statement.text(3), statement.optionalText(4)});
    }
    return events;
}

QList<MeetingSession> fetchMeetingSessionsInRange(Connection &c, const QDateTime &start, const QDateTime &end)
{
    Statement statement = c.prepare("SELECT id, start_time, end_time, meeting_kind, app_name, window_title\n"
                                    "FROM meeting_sessions_raw\n"
                                    "WHERE start_time <= ? AND (end_time IS NULL OR end_time >= ?)\n"
                                    "ORDER BY start_time ASC;");
    statement.bind(1, end).bind(2, start);
    QList<MeetingSession> sessions;
    while (statement.next()) {
        const auto kindText = statement.optionalText(3);
        const auto kind = kindText ? meetingKindFromRawValue(*kindText) : std::nullopt;
        if (!kind)
            continue;
        sessions.append(MeetingSession{statement.integer64(0), statement.date(1), statement.optionalDate(2),
                                       *kind, statement.text(4), statement.optionalText(5)});
    }
    return sessions;
}

} // namespace quelton::EventQueries
