#include "RecordingHistory.h"

#include "core/EventBus.h"
#include "core/Events.h"
#include "index/EmbeddingService.h"
#include "recording/RecordingManagerError.h"
#include "store/ByteCountFormat.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quelton {

namespace {

constexpr double kDuplicateToleranceSeconds = 0.25;
constexpr int kTrimBatch = 10;

struct CleanupCounts
{
    int video = 0;
    int audio = 0;
    int microphone = 0;
    int systemAudio = 0;
    int otherAudio = 0;

    void count(const RecordingSegment &row)
    {
        if (!row.mediaType.toLower().contains(QLatin1String("audio"))) {
            ++video;
            return;
        }
        ++audio;
        const QString display = row.displayID.toLower();
        if (display == QLatin1String("microphone"))
            ++microphone;
        else if (display == QLatin1String("system_audio"))
            ++systemAudio;
        else
            ++otherAudio;
    }

    QString breakdown() const
    {
        return QStringLiteral("(video=%1, audio=%2 (mic=%3, system=%4, other=%5))")
            .arg(video)
            .arg(audio)
            .arg(microphone)
            .arg(systemAudio)
            .arg(otherAudio);
    }
};

double seconds(const QDateTime &time)
{
    return time.toMSecsSinceEpoch() / 1000.0;
}

// Rows that start within the tolerance of each other put the longer one
// first; otherwise the earlier start comes first.
bool comesBefore(const RecordingSegment &a, const RecordingSegment &b)
{
    const double startA = seconds(a.startTime);
    const double startB = seconds(b.startTime);
    if (std::abs(startA - startB) < kDuplicateToleranceSeconds)
        return seconds(a.endTime) > seconds(b.endTime);
    return startA < startB;
}

// Rows of one group that lie inside an earlier, longer row of the group.
QList<RecordingSegment> duplicatesInGroup(QList<RecordingSegment> group)
{
    // A stable merge sort stays within the sequence even where the order is
    // not transitive (chains of starts less than 0.5 s apart).
    std::stable_sort(group.begin(), group.end(), comesBefore);
    QList<RecordingSegment> duplicates;
    const RecordingSegment *reference = nullptr;
    for (const RecordingSegment &row : group) {
        if (!reference) {
            reference = &row;
        } else if (seconds(row.startTime) >= seconds(reference->startTime) - kDuplicateToleranceSeconds &&
                   seconds(row.endTime) <= seconds(reference->endTime) + kDuplicateToleranceSeconds) {
            duplicates.append(row);
        } else if (row.endTime > reference->endTime) {
            reference = &row;
        }
    }
    return duplicates;
}

} // namespace

// Where a row's file lies, for comparing rows that may name one file: the
// recordings folder joined with the stored path, or the stored absolute path.
static QString fileKey(const QString &recordingsFolder, const QString &filePath)
{
    if (QFileInfo(filePath).isAbsolute())
        return QDir::cleanPath(filePath);
    return QDir::cleanPath(recordingsFolder + QLatin1Char('/') + filePath);
}

RecordingHistory::RecordingHistory(DatabaseManager &database, StorageManager &storage,
                                   EmbeddingService &embeddings, QString recordingsFolder, QObject *parent)
    : QObject(parent), m_database(database), m_storage(storage), m_embeddings(embeddings),
      m_recordingsFolder(std::move(recordingsFolder))
{}

QCoro::Task<> RecordingHistory::cleanupDuplicateRecordings()
{
    QPointer<RecordingHistory> self = this;

    QList<RecordingSegment> rows;
    try {
        rows = co_await m_database.fetchAllRecordingsNewestFirst();
    } catch (...) {
        rows.clear();
    }
    if (!self)
        co_return;
    if (rows.isEmpty()) {
        debugLog(QStringLiteral("🧹 Startup cleanup: no recordings to scan"));
        co_return;
    }

    CleanupCounts scanned;
    QHash<QString, QList<RecordingSegment>> groups;
    QHash<QString, int> rowsPerFile;
    for (const RecordingSegment &row : rows) {
        scanned.count(row);
        groups[row.displayID + QLatin1Char('|') + row.mediaType.toLower()].append(row);
        ++rowsPerFile[fileKey(m_recordingsFolder, row.filePath)];
    }

    QList<RecordingSegment> deletions;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        deletions.append(duplicatesInGroup(it.value()));

    if (deletions.isEmpty()) {
        debugLog(QStringLiteral("🧹 Startup cleanup: scanned=%1, removed=0 ").arg(rows.size()) +
                 scanned.breakdown());
        co_return;
    }

    CleanupCounts deleted;
    for (const RecordingSegment &row : deletions) {
        const QString key = fileKey(m_recordingsFolder, row.filePath);
        try {
            // A file that another row still names stays; only this row goes.
            if (rowsPerFile.value(key) > 1)
                co_await self->m_database.deleteRecording(row.id);
            else
                co_await self->m_storage.deleteRecording(row);
            if (!self)
                co_return;
            --rowsPerFile[key];
            deleted.count(row);
        } catch (...) {
            debugLog(QStringLiteral("🧹 Startup cleanup: failed to delete ") + row.id +
                     QStringLiteral(": ") + describeError(std::current_exception()));
        }
        if (!self)
            co_return;
    }
    debugLog(QStringLiteral("🧹 Startup cleanup: scanned=%1, removed=%2 ")
                 .arg(rows.size())
                 .arg(deletions.size()) +
             deleted.breakdown());
}

QCoro::Task<> RecordingHistory::clearAllHistory()
{
    QPointer<RecordingHistory> self = this;
    co_await m_storage.clearAllHistory();
    if (!self)
        co_return;
    // The cache holds segments of rows that no longer exist; searching it
    // would lead to recordings that are gone.
    m_embeddings.clearCachedSegments();
    EventBus::instance().post(events::RecordingDidStop);
}

QCoro::Task<int> RecordingHistory::deleteRecordings(QDateTime start, QDateTime end)
{
    co_return co_await deleteRecordingRows(start, end, false);
}

QCoro::Task<int> RecordingHistory::deleteRecordingsStartingIn(QDateTime start, QDateTime end)
{
    co_return co_await deleteRecordingRows(start, end, true);
}

QCoro::Task<int> RecordingHistory::deleteRecordingRows(QDateTime start, QDateTime end, bool startingWithin)
{
    QPointer<RecordingHistory> self = this;
    QSet<QString> ids;
    try {
        // Named before it is awaited (GCC 12 destroys awaited temporaries twice).
        QFuture<QList<RecordingSegment>> fetch = startingWithin
                                                     ? m_database.fetchRecordingsStartingIn(start, end)
                                                     : m_database.fetchRecordingsInRange(start, end);
        const QList<RecordingSegment> rows = co_await fetch;
        for (const RecordingSegment &row : rows)
            ids.insert(row.id);
    } catch (...) {
        ids.clear();
    }
    if (!self)
        co_return 0;
    QCoro::Task<int> removal = startingWithin ? m_storage.deleteRecordingsStartingIn(start, end)
                                              : m_storage.deleteRecordingsInRange(start, end);
    const int deleted = co_await std::move(removal);
    if (!self)
        co_return deleted;
    m_embeddings.removeCachedSegments(ids);
    EventBus::instance().post(events::RecordingDidStop);
    co_return deleted;
}

QCoro::Task<> RecordingHistory::trimStorageToTarget(qint64 targetBytes)
{
    QPointer<RecordingHistory> self = this;
    qint64 current = co_await m_database.fetchTotalFileSize();
    while (self && current > targetBytes) {
        const QList<RecordingSegment> oldest = co_await self->m_database.fetchOldestRecordings(kTrimBatch);
        if (!self)
            co_return;
        if (oldest.isEmpty()) {
            debugLog(QStringLiteral("No more recordings to delete"));
            break;
        }
        for (const RecordingSegment &row : oldest) {
            co_await self->m_storage.deleteRecording(row);
            if (!self)
                co_return;
            current -= row.fileSize;
            if (current <= targetBytes)
                break;
        }
    }
    if (self)
        debugLog(QStringLiteral("Cleanup complete. New storage usage: ") + formatByteCountMBGB(current));
}

} // namespace quelton
