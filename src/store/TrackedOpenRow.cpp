#include "TrackedOpenRow.h"

#include "store/DatabaseError.h"
#include "store/Transaction.h"

namespace quelton {

QFuture<qint64> replaceTrackedWindowEvent(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                                          const QString &appName, const std::optional<QString> &windowTitle,
                                          const QDateTime &time)
{
    return db.run([row, appName, windowTitle, time](Connection &c) {
        const qint64 id = inTransaction(c, [&] {
            if (row->id) {
                c.prepare("UPDATE window_events_raw SET end_time = ? WHERE id = ?;")
                    .bind(1, time)
                    .bindInt64(2, *row->id)
                    .run();
            }
            c.prepare("INSERT INTO window_events_raw (start_time, app_name, window_title) VALUES (?, ?, ?);")
                .bind(1, time)
                .bind(2, appName)
                .bind(3, windowTitle)
                .run();
            return c.lastInsertRowID();
        });
        row->id = id;
        return id;
    });
}

QFuture<void> closeTrackedWindowEvent(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                                      const QDateTime &time)
{
    return db.run([row, time](Connection &c) {
        if (!row->id)
            return;
        c.prepare("UPDATE window_events_raw SET end_time = ? WHERE id = ?;")
            .bind(1, time)
            .bindInt64(2, *row->id)
            .run();
        row->id.reset();
    });
}

QFuture<std::optional<qint64>>
replaceTrackedMeetingSession(DatabaseManager &db, std::shared_ptr<TrackedOpenRow> row,
                             std::optional<MeetingKind> kind, const QString &appName,
                             const std::optional<QString> &windowTitle, const QDateTime &time)
{
    return db.run([row, kind, appName, windowTitle, time](Connection &c) {
        const std::optional<qint64> id = inTransaction(c, [&]() -> std::optional<qint64> {
            if (row->id) {
                c.prepare("UPDATE meeting_sessions_raw SET end_time = ? WHERE id = ?;")
                    .bind(1, time)
                    .bindInt64(2, *row->id)
                    .run();
            }
            if (!kind)
                return std::nullopt;
            c.prepare("INSERT INTO meeting_sessions_raw (start_time, meeting_kind, app_name, window_title) "
                      "VALUES (?, ?, ?, ?);")
                .bind(1, time)
                .bind(2, rawValue(*kind))
                .bind(3, appName)
                .bind(4, windowTitle)
                .run();
            return c.lastInsertRowID();
        });
        row->id = id;
        return id;
    });
}

} // namespace quelton
