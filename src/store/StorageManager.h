#pragma once

#include "store/RecordingSettings.h"
#include "store/Records.h"
#include "store/StorageError.h"
#include "store/StorageInfo.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quelton {

class DatabaseManager;

// Keeps the recordings folder and the table `recordings` in step: names new
// chunk files, enforces the storage cap, deletes recordings (file first, then
// row), clears all history and reports the storage totals. Progress lines go
// to the standard output.
//
// Only files inside the recordings folder are ever removed: a stored path
// that leads outside it (an absolute path elsewhere, "..", a symbolic link
// out) is refused and logged, and the row is still removed.
//
// Threads: lives on the GUI thread and is used there; each database call is
// awaited on the database's worker, so two operations may interleave at those
// awaits. DatabaseManager must outlive it.
class StorageManager : public QObject
{
    Q_OBJECT
public:
    StorageManager(const QString &recordingsDirectory, DatabaseManager &database,
                   const RecordingSettings &settings, QObject *parent = nullptr);

    QString recordingsDirectory() const { return m_recordingsDirectory; }
    const RecordingSettings &settings() const { return m_settings; }
    // The recording manager replaces the copy whenever the settings are saved.
    void setSettings(const RecordingSettings &settings) { m_settings = settings; }

    // Deletes the oldest recordings while the total exceeds the cap, down to
    // 90 % of it.
    QCoro::Task<void> enforceStorageCap();
    // Removes the recording's file (when there is one in the folder) and then
    // its row. A file that cannot be removed throws and keeps the row.
    QCoro::Task<void> deleteRecording(RecordingSegment recording);
    // Files of every recording overlapping the range (failures ignored), then
    // the rows; trims window events and meeting sessions. Returns the count.
    QCoro::Task<int> deleteRecordingsInRange(QDateTime start, QDateTime end);
    // The same for the recordings that start in [start, end) only (deleting
    // one local day).
    QCoro::Task<int> deleteRecordingsStartingIn(QDateTime start, QDateTime end);
    // Removes every item of the folder, then resets the database.
    QCoro::Task<void> clearAllHistory();
    // Full path of a new screen chunk "chunk_<utc stamp>_display<id>.mp4".
    QString makeChunkFilePath(const QString &displayID, const QDateTime &start) const;
    QCoro::Task<StorageInfo> getStorageInfo();

    // Where the file of a stored `file_path` lies: the folder joined with the
    // path when a file exists there, else an absolute path itself. None when
    // no file exists or the path leads outside the folder (refusal logged).
    std::optional<QString> resolveRecordingFile(const QString &storedPath) const;

    enum class LinkItem
    {
        Allowed,  // the item may be a link (it is deleted, not followed)
        Followed, // the file the path leads to must lie inside (it is read)
    };
    // The same resolution as a pure function, without logging: the file of
    // `storedPath` inside `recordingsDirectory`, or none.
    static std::optional<QString> resolveInside(const QString &recordingsDirectory, const QString &storedPath,
                                                LinkItem linkItem);

private:
    // Files first (failures ignored), then rows; trims events and meetings.
    QCoro::Task<int> deleteRecordingsOf(QDateTime start, QDateTime end, bool startingWithin);

    QString m_recordingsDirectory;
    DatabaseManager &m_database;
    RecordingSettings m_settings;
};

} // namespace quelton
