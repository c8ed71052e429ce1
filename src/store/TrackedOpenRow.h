#pragma once

#include "store/DatabaseManager.h"
#include "store/MeetingSession.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace quelton {

// The one row of `window_events_raw` or `meeting_sessions_raw` that a writer
// (the focus observer, the meeting detector) keeps open. It is read and
// written only inside database operations, on the database worker, so an
// operation queued right behind the insert of that row already sees its id:
// every row is closed exactly once, at the start of the next one, however
// fast the focus changes.
//
// Threads: create anywhere; its `id` is touched only on the database worker.
struct TrackedOpenRow
{
    std::optional<qint64> id;
};

// In one transaction: closes the tracked window event (if any) at `time` and
// inserts the next one starting at `time`; the new row becomes the tracked
// one. Fails with a DatabaseError and changes nothing when either statement
// fails (the tracked row then stays as it was).
QFuture<qint64> replaceTrackedWindowEvent(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                                          const QString &appName, const std::optional<QString> &windowTitle,
                                          const QDateTime &time);
// Closes the tracked window event (if any) at `time`; nothing is tracked after.
QFuture<void> closeTrackedWindowEvent(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                                      const QDateTime &time);

// The same for meeting sessions. With no kind the tracked session is only
// closed; with one, the next session is opened in the same transaction.
// The future gives the new row's id, or nothing when only closed.
QFuture<std::optional<qint64>>
replaceTrackedMeetingSession(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                             std::optional<MeetingKind> kind, const QString &appName,
                             const std::optional<QString> &windowTitle, const QDateTime &time);

} // namespace quelton
