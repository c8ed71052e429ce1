#pragma once

#include "store/MeetingSession.h"
#include "store/WindowEvent.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace quelton {

class Connection;

// The queries over `window_events_raw` and `meeting_sessions_raw`, run
// synchronously on a connection (the database worker only).
namespace EventQueries {

qint64 insertWindowEvent(Connection &c, const QString &appName, const std::optional<QString> &windowTitle,
                         const QDateTime &start);
void closeWindowEvent(Connection &c, qint64 id, const QDateTime &end);
void closeOpenWindowEvents(Connection &c, const QDateTime &end);
qint64 insertMeetingSession(Connection &c, MeetingKind kind, const QString &appName,
                            const std::optional<QString> &windowTitle, const QDateTime &start);
void closeMeetingSession(Connection &c, qint64 id, const QDateTime &end);
void closeOpenMeetingSessions(Connection &c, const QDateTime &end);
void trimWindowEventsInRange(Connection &c, const QDateTime &start, const QDateTime &end);
void trimMeetingSessionsInRange(Connection &c, const QDateTime &start, const QDateTime &end);
QList<WindowEvent> fetchWindowEventsInRange(Connection &c, const QDateTime &start, const QDateTime &end);
QList<MeetingSession> fetchMeetingSessionsInRange(Connection &c, const QDateTime &start,
                                                  const QDateTime &end);

} // namespace EventQueries
} // namespace quelton
