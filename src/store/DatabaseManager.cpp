#include "DatabaseManager.h"

#include "store/DatabaseError.h"
#include "store/DebugLog.h"
#include "store/EventQueries.h"
#include "store/IndexQueries.h"
#include "store/RecordingQueries.h"
#include "store/Schema.h"

#include "core/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quelton {

DatabaseManager::DatabaseManager(const QString &dbPath)
    : m_dbPath(dbPath), m_queue(QStringLiteral("com.quelt.database"))
{}

DatabaseManager::~DatabaseManager()
{
    m_queue.drain();
}

QFuture<void> DatabaseManager::openDatabase()
{
    return m_queue.run([this] { openConnection(); });
}

void DatabaseManager::openConnection()
{
    m_connection.open(m_dbPath);
    try {
        m_connection.applyTuning();
        m_connection.execute("PRAGMA foreign_keys = ON;");
        Schema::createTables(m_connection);
    } catch (...) {
        m_connection.close(); // a half-made connection is not kept
        throw;
    }
}

QFuture<void> DatabaseManager::createTables()
{
    return m_queue.run([this] { Schema::createTables(m_connection); });
}

QFuture<bool> DatabaseManager::columnExists(const QString &column, const QString &table)
{
    return m_queue.run([this, column, table] { return Schema::columnExists(m_connection, column, table); });
}

QFuture<void> DatabaseManager::resetDatabase()
{
    return m_queue.run([this] {
        debugLog(QStringLiteral("☢️ Resetting database completely..."));
        m_connection.close();
        for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")})
            QFile::remove(m_dbPath + suffix);
        try {
            m_connection.open(m_dbPath);
            m_connection.applyTuning();
            m_connection.execute("PRAGMA foreign_keys = ON;");
            Schema::createTables(m_connection);
        } catch (const DatabaseError &error) {
            m_connection.close();
            debugLog(QStringLiteral("❌ Database reset could not open a new database: ") +
                     error.description());
        }
        debugLog(QStringLiteral("✅ Database reset and re-initialized."));
    });
}

QFuture<QString> DatabaseManager::moveDamagedDatabaseAside()
{
    return m_queue.run([this] {
        m_connection.close();
        const QFileInfo current(m_dbPath);
        const QString stamp =
            Clock::current().now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString kept;
        for (int attempt = 0; kept.isEmpty() || QFile::exists(kept); ++attempt) {
            const QString suffix = attempt ? QStringLiteral("-%1").arg(attempt) : QString();
            kept = current.dir().filePath(current.completeBaseName() + QStringLiteral("-damaged-") + stamp +
                                          suffix + u'.' + current.suffix());
        }
        // rename(2) keeps every byte and never replaces the kept name (checked above).
        if (QFile::exists(m_dbPath) && !QFile::rename(m_dbPath, kept)) {
            throw DatabaseError::cannotOpen(QStringLiteral("Cannot move %1 aside").arg(m_dbPath));
        }
        for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(m_dbPath + companion))
                QFile::rename(m_dbPath + companion, kept + companion);
        }
        debugLog(QStringLiteral("Moved the damaged database aside: ") + QFileInfo(kept).fileName());
        openConnection();
        return kept;
    });
}

QFuture<void> DatabaseManager::insertRecording(const RecordingSegment &recording)
{
    return m_queue.run(
        [this, recording] { return RecordingQueries::insertRecording(m_connection, recording); });
}

QFuture<QList<RecordingSegment>> DatabaseManager::fetchRecordingsInRange(const QDateTime &start,
                                                                         const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return RecordingQueries::fetchRecordingsInRange(m_connection, start, end); });
}

QFuture<std::optional<RecordingSegment>> DatabaseManager::fetchVideoRecordingAt(const QDateTime &time)
{
    return m_queue.run([this, time] { return RecordingQueries::fetchVideoRecordingAt(m_connection, time); });
}

QFuture<std::optional<RecordingSegment>> DatabaseManager::fetchRecording(const QString &id)
{
    return m_queue.run([this, id] { return RecordingQueries::fetchRecording(m_connection, id); });
}

QFuture<QSet<QString>> DatabaseManager::fetchTranscribedRecordingIDs()
{
    return m_queue.run([this] { return RecordingQueries::fetchTranscribedRecordingIDs(m_connection); });
}

QFuture<void> DatabaseManager::deleteRecording(const QString &id)
{
    return m_queue.run([this, id] { return RecordingQueries::deleteRecording(m_connection, id); });
}

QFuture<int> DatabaseManager::deleteRecordingsInRange(const QDateTime &start, const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return RecordingQueries::deleteRecordingsInRange(m_connection, start, end); });
}

QFuture<QList<RecordingSegment>> DatabaseManager::fetchRecordingsStartingIn(const QDateTime &start,
                                                                            const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return RecordingQueries::fetchRecordingsStartingIn(m_connection, start, end); });
}

QFuture<int> DatabaseManager::deleteRecordingsStartingIn(const QDateTime &start, const QDateTime &end)
{
    return m_queue.run([this, start, end] {
        return RecordingQueries::deleteRecordingsStartingIn(m_connection, start, end);
    });
}

QFuture<qint64> DatabaseManager::fetchTotalFileSize()
{
    return m_queue.run([this] { return RecordingQueries::fetchTotalFileSize(m_connection); });
}

QFuture<QList<RecordingSegment>> DatabaseManager::fetchOldestRecordings(int limit)
{
    return m_queue.run(
        [this, limit] { return RecordingQueries::fetchOldestRecordings(m_connection, limit); });
}

QFuture<std::optional<QDateTime>> DatabaseManager::fetchEarliestRecordingStart()
{
    return m_queue.run([this] { return RecordingQueries::fetchEarliestRecordingStart(m_connection); });
}

QFuture<std::optional<QDateTime>> DatabaseManager::fetchLatestRecordingStart()
{
    return m_queue.run([this] { return RecordingQueries::fetchLatestRecordingStart(m_connection); });
}

QFuture<QList<QDateTime>> DatabaseManager::fetchAllRecordingStartTimes()
{
    return m_queue.run([this] { return RecordingQueries::fetchAllRecordingStartTimes(m_connection); });
}

QFuture<QList<RecordingDaySummary>> DatabaseManager::fetchRecordingDaySummaries(int offset, int limit)
{
    return m_queue.run([this, offset, limit] {
        return RecordingQueries::fetchRecordingDaySummaries(m_connection, offset, limit);
    });
}

QFuture<int> DatabaseManager::countRecordingDays()
{
    return m_queue.run([this] { return RecordingQueries::countRecordingDays(m_connection); });
}

QFuture<QList<RecordingSegment>> DatabaseManager::fetchAllRecordingsNewestFirst()
{
    return m_queue.run([this] { return RecordingQueries::fetchAllRecordingsNewestFirst(m_connection); });
}

QFuture<qint64> DatabaseManager::insertWindowEvent(const QString &appName,
                                                   const std::optional<QString> &windowTitle,
                                                   const QDateTime &start)
{
    return m_queue.run([this, appName, windowTitle, start] {
        return EventQueries::insertWindowEvent(m_connection, appName, windowTitle, start);
    });
}

QFuture<void> DatabaseManager::closeWindowEvent(qint64 id, const QDateTime &end)
{
    return m_queue.run([this, id, end] { return EventQueries::closeWindowEvent(m_connection, id, end); });
}

QFuture<void> DatabaseManager::closeOpenWindowEvents(const QDateTime &end)
{
    return m_queue.run([this, end] { return EventQueries::closeOpenWindowEvents(m_connection, end); });
}

QFuture<qint64> DatabaseManager::insertMeetingSession(MeetingKind kind, const QString &appName,
                                                      const std::optional<QString> &windowTitle,
                                                      const QDateTime &start)
{
    return m_queue.run([this, kind, appName, windowTitle, start] {
        return EventQueries::insertMeetingSession(m_connection, kind, appName, windowTitle, start);
    });
}

QFuture<void> DatabaseManager::closeMeetingSession(qint64 id, const QDateTime &end)
{
    return m_queue.run([this, id, end] { return EventQueries::closeMeetingSession(m_connection, id, end); });
}

QFuture<void> DatabaseManager::closeOpenMeetingSessions(const QDateTime &end)
{
    return m_queue.run([this, end] { return EventQueries::closeOpenMeetingSessions(m_connection, end); });
}

QFuture<void> DatabaseManager::trimWindowEventsInRange(const QDateTime &start, const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return EventQueries::trimWindowEventsInRange(m_connection, start, end); });
}

QFuture<void> DatabaseManager::trimMeetingSessionsInRange(const QDateTime &start, const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return EventQueries::trimMeetingSessionsInRange(m_connection, start, end); });
}

QFuture<QList<WindowEvent>> DatabaseManager::fetchWindowEventsInRange(const QDateTime &start,
                                                                      const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return EventQueries::fetchWindowEventsInRange(m_connection, start, end); });
}

QFuture<QList<MeetingSession>> DatabaseManager::fetchMeetingSessionsInRange(const QDateTime &start,
                                                                            const QDateTime &end)
{
    return m_queue.run(
        [this, start, end] { return EventQueries::fetchMeetingSessionsInRange(m_connection, start, end); });
}

QFuture<void> DatabaseManager::insertTranscript(const Transcript &transcript)
{
    return m_queue.run(
        [this, transcript] { return IndexQueries::insertTranscript(m_connection, transcript); });
}

QFuture<void> DatabaseManager::insertTranscripts(const QList<Transcript> &transcripts)
{
    return m_queue.run(
        [this, transcripts] { return IndexQueries::insertTranscripts(m_connection, transcripts); });
}

QFuture<void> DatabaseManager::replaceTranscripts(const QString &recordingID,
                                                  const QList<Transcript> &transcripts)
{
    return m_queue.run([this, recordingID, transcripts] {
        return IndexQueries::replaceTranscripts(m_connection, recordingID, transcripts);
    });
}

QFuture<QList<Transcript>> DatabaseManager::fetchTranscripts(const QString &recordingID)
{
    return m_queue.run(
        [this, recordingID] { return IndexQueries::fetchTranscripts(m_connection, recordingID); });
}

QFuture<QList<OCRObservation>> DatabaseManager::fetchOCRObservations(const QString &recordingID)
{
    return m_queue.run(
        [this, recordingID] { return IndexQueries::fetchOCRObservations(m_connection, recordingID); });
}

QFuture<QStringList> DatabaseManager::fetchOCRPendingRecordingIDs(int limit)
{
    return m_queue.run(
        [this, limit] { return IndexQueries::fetchOCRPendingRecordingIDs(m_connection, limit); });
}

QFuture<void> DatabaseManager::markOCRIndexed(const QString &recordingID)
{
    return m_queue.run(
        [this, recordingID] { return IndexQueries::markOCRIndexed(m_connection, recordingID); });
}

QFuture<IndexProgress> DatabaseManager::fetchOCRIndexProgress()
{
    return m_queue.run([this] { return IndexQueries::fetchOCRIndexProgress(m_connection); });
}

QFuture<void> DatabaseManager::markTranscribeAttempted(const QString &recordingID)
{
    return m_queue.run(
        [this, recordingID] { return IndexQueries::markTranscribeAttempted(m_connection, recordingID); });
}

QFuture<QSet<QString>> DatabaseManager::fetchUntranscribedAudioRecordingIDs()
{
    return m_queue.run([this] { return IndexQueries::fetchUntranscribedAudioRecordingIDs(m_connection); });
}

QFuture<void> DatabaseManager::markEmbeddingIndexed(const QString &recordingID)
{
    return m_queue.run(
        [this, recordingID] { return IndexQueries::markEmbeddingIndexed(m_connection, recordingID); });
}

QFuture<QList<CachedSemanticSegment>> DatabaseManager::fetchAllSemanticSegments()
{
    return m_queue.run([this] { return IndexQueries::fetchAllSemanticSegments(m_connection); });
}

QFuture<QList<SemanticTextHit>> DatabaseManager::searchSemanticSegmentsByText(const QString &query, int limit)
{
    return m_queue.run([this, query, limit] {
        return IndexQueries::searchSemanticSegmentsByText(m_connection, query, limit);
    });
}

QFuture<IndexProgress> DatabaseManager::fetchEmbeddingIndexProgress()
{
    return m_queue.run([this] { return IndexQueries::fetchEmbeddingIndexProgress(m_connection); });
}

QFuture<QStringList> DatabaseManager::fetchUnembeddedRecordingIDs(int limit)
{
    return m_queue.run(
        [this, limit] { return IndexQueries::fetchUnembeddedRecordingIDs(m_connection, limit); });
}

QFuture<void> DatabaseManager::clearAudioTranscriptIndex()
{
    return m_queue.run([this] { return IndexQueries::clearAudioTranscriptIndex(m_connection); });
}

QFuture<void> DatabaseManager::clearOCRIndex()
{
    return m_queue.run([this] { return IndexQueries::clearOCRIndex(m_connection); });
}

QFuture<QHash<qint64, QString>> DatabaseManager::fetchSegmentTexts(const QList<qint64> &ids)
{
    return m_queue.run([this, ids] { return IndexQueries::fetchSegmentTexts(m_connection, ids); });
}

QFuture<QList<qint64>> DatabaseManager::replaceAudioSegments(const QString &recordingID,
                                                             const QList<NewSemanticSegment> &segments)
{
    return m_queue.run([this, recordingID, segments] {
        return IndexQueries::replaceAudioSegments(m_connection, recordingID, segments);
    });
}

QFuture<OCRIndexWrite> DatabaseManager::replaceOCRIndex(const QString &recordingID,
                                                        const QList<OCRObservation> &runs)
{
    return m_queue.run(
        [this, recordingID, runs] { return IndexQueries::replaceOCRIndex(m_connection, recordingID, runs); });
}

QFuture<void> DatabaseManager::clearAudioSemanticIndex()
{
    return m_queue.run([this] { IndexQueries::clearAudioSemanticIndex(m_connection); });
}

QFuture<void> DatabaseManager::resetSemanticIndex()
{
    return m_queue.run([this] { return IndexQueries::resetSemanticIndex(m_connection); });
}
} // namespace quelton
