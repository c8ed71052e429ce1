#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

namespace quelton {

class DatabaseManager;
class EmbeddingService;
class StorageManager;

// The jobs that remove recordings: the start-up clean-up of duplicate rows,
// clearing the whole history, deleting a time range and rolling off the
// oldest recordings down to a size. Files go through the StorageManager, so a
// row and its file leave together; the search cache forgets what was removed.
//
// It records nothing and stops nothing: the recording engine stops recording
// before it clears the history and skips the clean-up while recording.
//
// Threads: the GUI thread. The store's work runs on the database's worker.
class RecordingHistory : public QObject
{
    Q_OBJECT
public:
    RecordingHistory(DatabaseManager &database, StorageManager &storage, EmbeddingService &embeddings,
                     QString recordingsFolder, QObject *parent = nullptr);

    // Removes the rows that lie inside a longer row of the same display and
    // kind (within 0.25 s), and their files unless another row still names
    // them. Failures are logged, never thrown.
    QCoro::Task<> cleanupDuplicateRecordings();
    // Deletes every recording, file and row and empties the search cache.
    // Throws the storage manager's error.
    QCoro::Task<> clearAllHistory();
    // Deletes the recordings overlapping [start, end]; returns their count.
    // Throws the storage manager's error.
    QCoro::Task<int> deleteRecordings(QDateTime start, QDateTime end);
    // The recordings that start in [start, end) only (one local day).
    QCoro::Task<int> deleteRecordingsStartingIn(QDateTime start, QDateTime end);
    // Deletes the oldest recordings, ten at a time, until the recordings take
    // at most `targetBytes`. Throws the store's error.
    QCoro::Task<> trimStorageToTarget(qint64 targetBytes);

private:
    QCoro::Task<int> deleteRecordingRows(QDateTime start, QDateTime end, bool startingWithin);

    DatabaseManager &m_database;
    StorageManager &m_storage;
    EmbeddingService &m_embeddings;
    const QString m_recordingsFolder;
};

} // namespace quelton
