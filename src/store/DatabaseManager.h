#pragma once

#include "core/SerialQueue.h"
#include "store/Connection.h"
#include "store/Records.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

namespace quelton {

// The one database of the process ("Quelt/db.sqlite3"). It owns the SQLite
// connection and runs every operation, one at a time and each to its end, on
// its own worker thread (the serial queue "com.quelt.database"). Every
// operation returns at once with a QFuture that finishes on the worker; await
// it with QCoro (`co_await db.fetchRecording(id)`) or QFuture continuations.
// A failing operation finishes its future with a DatabaseError. Times are
// stored as REAL seconds since 1970.
//
// Threads: every public function may be called from any thread. The
// connection is touched only on the worker. The destructor waits for queued
// operations and must not run on the worker.
class DatabaseManager
{
public:
    explicit DatabaseManager(const QString &dbPath);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager &) = delete;
    DatabaseManager &operator=(const DatabaseManager &) = delete;

    QString dbPath() const { return m_dbPath; }

    // Runs `job(Connection &)` on the worker, between the other operations,
    // and hands its result back. For components that prepare statements of
    // their own on the connection (the screen-text and semantic index); the
    // statements are constant text (SqlText) and finalized before `job`
    // returns. The connection may be closed (prepare then fails).
    template <typename F> auto run(F job) -> QFuture<std::invoke_result_t<F, Connection &>>
    {
        return m_queue.run([this, job = std::move(job)]() mutable { return job(m_connection); });
    }

    // -- Connection, schema and maintenance --------------------------------
    // Opens the file, turns foreign keys on, creates and migrates the schema.
    // A file that is not a database (or is damaged) fails with cannotOpen
    // carrying SQLite's message, and is neither changed nor removed.
    QFuture<void> openDatabase();
    // The schema statements and migrations (also after a table was dropped).
    QFuture<void> createTables();
    // Whether `table` has a column named `column`. Only the store's own tables
    // are looked at; any other table name gives false.
    QFuture<bool> columnExists(const QString &column, const QString &table);
    // Closes the connection, deletes the file with its "-shm" and "-wal"
    // companions and opens a new empty database. Never fails.
    QFuture<void> resetDatabase();
    // Whether SQLite found the file damaged, at open or in any later
    // statement; the connection then runs nothing more. Any thread.
    bool isDamaged() const { return m_connection.isDamaged(); }
    // Keeps a damaged file byte for byte under a dated name next to it
    // ("db-damaged-20261218-004512.sqlite3", with its "-wal" and "-shm"
    // companions renamed alike; an existing name is never overwritten) and
    // opens a new empty database in its place. Returns the kept file's path.
    // Fails with cannotOpen when the file cannot be renamed (it then stays
    // where it is) or the new database cannot be made.
    QFuture<QString> moveDamagedDatabaseAside();

    // -- Recordings --------------------------------------------------------
    QFuture<void> insertRecording(const RecordingSegment &recording);
    // Every recording overlapping [start, end] (ends included), by start time.
    QFuture<QList<RecordingSegment>> fetchRecordingsInRange(const QDateTime &start, const QDateTime &end);
    // A screen chunk covering `time` (start and end included), if any.
    QFuture<std::optional<RecordingSegment>> fetchVideoRecordingAt(const QDateTime &time);
    QFuture<std::optional<RecordingSegment>> fetchRecording(const QString &id);
    QFuture<QSet<QString>> fetchTranscribedRecordingIDs();
    // Also removes the recording's transcripts, screen text and segments.
    QFuture<void> deleteRecording(const QString &id);
    // Returns the number of recordings deleted.
    QFuture<int> deleteRecordingsInRange(const QDateTime &start, const QDateTime &end);
    // Recordings that start in [start, end) (a local day's midnight to the
    // next): the rule the day summaries count by.
    QFuture<QList<RecordingSegment>> fetchRecordingsStartingIn(const QDateTime &start, const QDateTime &end);
    QFuture<int> deleteRecordingsStartingIn(const QDateTime &start, const QDateTime &end);
    QFuture<qint64> fetchTotalFileSize();
    QFuture<QList<RecordingSegment>> fetchOldestRecordings(int limit);
    QFuture<std::optional<QDateTime>> fetchEarliestRecordingStart();
    // The start of the recording with the latest end.
    QFuture<std::optional<QDateTime>> fetchLatestRecordingStart();
    QFuture<QList<QDateTime>> fetchAllRecordingStartTimes();
    // Local calendar days with their recording counts, newest day first.
    QFuture<QList<RecordingDaySummary>> fetchRecordingDaySummaries(int offset, int limit);
    QFuture<int> countRecordingDays();
    // Every recording, newest start first (storage totals, start-up clean-up,
    // the transcription jobs).
    QFuture<QList<RecordingSegment>> fetchAllRecordingsNewestFirst();

    // -- Window events and meeting sessions --------------------------------
    QFuture<qint64> insertWindowEvent(const QString &appName, const std::optional<QString> &windowTitle,
                                      const QDateTime &start);
    QFuture<void> closeWindowEvent(qint64 id, const QDateTime &end);
    QFuture<void> closeOpenWindowEvents(const QDateTime &end);
    QFuture<qint64> insertMeetingSession(MeetingKind kind, const QString &appName,
                                         const std::optional<QString> &windowTitle, const QDateTime &start);
    QFuture<void> closeMeetingSession(qint64 id, const QDateTime &end);
    QFuture<void> closeOpenMeetingSessions(const QDateTime &end);
    // Cut a deleted range out of the rows (delete, shorten, move the start).
    QFuture<void> trimWindowEventsInRange(const QDateTime &start, const QDateTime &end);
    QFuture<void> trimMeetingSessionsInRange(const QDateTime &start, const QDateTime &end);
    QFuture<QList<WindowEvent>> fetchWindowEventsInRange(const QDateTime &start, const QDateTime &end);
    QFuture<QList<MeetingSession>> fetchMeetingSessionsInRange(const QDateTime &start, const QDateTime &end);

    // -- Transcripts, screen text and the semantic index -------------------
    QFuture<void> insertTranscript(const Transcript &transcript);
    // All or nothing, in one transaction; an empty list does nothing.
    QFuture<void> insertTranscripts(const QList<Transcript> &transcripts);
    // Re-transcription of one recording: deletes its transcripts and audio
    // segments, clears its embedding mark and inserts `transcripts`, all in
    // one transaction (a failure keeps the old rows).
    QFuture<void> replaceTranscripts(const QString &recordingID, const QList<Transcript> &transcripts);
    QFuture<QList<Transcript>> fetchTranscripts(const QString &recordingID);
    QFuture<QList<OCRObservation>> fetchOCRObservations(const QString &recordingID);
    QFuture<QStringList> fetchOCRPendingRecordingIDs(int limit);
    QFuture<void> markOCRIndexed(const QString &recordingID);
    QFuture<IndexProgress> fetchOCRIndexProgress();
    QFuture<void> markTranscribeAttempted(const QString &recordingID);
    QFuture<QSet<QString>> fetchUntranscribedAudioRecordingIDs();
    QFuture<void> markEmbeddingIndexed(const QString &recordingID);
    // Every segment in table order. The vectors of one load share a few large
    // blocks of memory (see EmbeddingArena); while it runs, up to three helper
    // threads fault those blocks in.
    QFuture<QList<CachedSemanticSegment>> fetchAllSemanticSegments();
    // Segments whose text or lemmas contain `query` (LIKE, ASCII case
    // ignored), latest first. Never fails (an empty list instead).
    QFuture<QList<SemanticTextHit>> searchSemanticSegmentsByText(const QString &query, int limit);
    QFuture<IndexProgress> fetchEmbeddingIndexProgress();
    // The texts of the given segments (ids without a row left out).
    QFuture<QHash<qint64, QString>> fetchSegmentTexts(const QList<qint64> &ids);
    // One recording's transcript segments written anew with its embedded
    // mark, in one transaction; the new row ids in order.
    QFuture<QList<qint64>> replaceAudioSegments(const QString &recordingID,
                                                const QList<NewSemanticSegment> &segments);
    // One recording's screen-text rows and segments written anew with its
    // read mark, in one transaction.
    QFuture<OCRIndexWrite> replaceOCRIndex(const QString &recordingID, const QList<OCRObservation> &runs);
    QFuture<QStringList> fetchUnembeddedRecordingIDs(int limit);

    // -- Re-index resets (fixed statements in place of free SQL) -----------
    // Audio re-index: deletes every transcript and the audio segments, and
    // marks audio recordings as neither attempted nor embedded. Statements run
    // one by one; the first failure is thrown and the rest do not run.
    QFuture<void> clearAudioTranscriptIndex();
    // Screen-text re-index: deletes the screen-text segments and rows and
    // marks screen recordings unread. The first failure is thrown.
    QFuture<void> clearOCRIndex();
    // Full semantic re-index: drops and recreates `semantic_segments` and
    // marks every recording as not embedded (that last failure is ignored).
    QFuture<void> resetSemanticIndex();
    // Full semantic re-index that keeps the screen text: deletes the
    // transcript segments and marks every recording as not embedded, in one
    // transaction.
    QFuture<void> clearAudioSemanticIndex();

private:
    // Opens, tunes and completes the schema on the worker; never keeps a
    // half-made connection.
    void openConnection();

    QString m_dbPath;
    Connection m_connection; // worker thread only
    SerialQueue m_queue;     // declared last: drained and joined first
};

} // namespace quelton
