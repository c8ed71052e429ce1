#include "StorageManager.h"

#include "core/AppPaths.h"
#include "store/ByteCountFormat.h"
#include "store/ChunkFileNames.h"
#include "store/DatabaseError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace quelton {

namespace {

// True when `path` names something inside `folder` (both canonical).
bool isInside(const QString &canonicalFolder, const QString &canonicalPath)
{
    return !canonicalFolder.isEmpty() && canonicalPath.startsWith(canonicalFolder + u'/');
}

// Removes a file or a symbolic link, or a folder with everything in it
// (links inside are removed, never followed).
bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

StorageManager::StorageManager(const QString &recordingsDirectory, DatabaseManager &database,
                               const RecordingSettings &settings, QObject *parent)
    : QObject(parent), m_recordingsDirectory(QDir::cleanPath(recordingsDirectory)), m_database(database),
      m_settings(settings)
{
    AppPaths::ensurePrivateDirectory(m_recordingsDirectory);
}

std::optional<QString> StorageManager::resolveInside(const QString &recordingsDirectory,
                                                     const QString &storedPath, LinkItem linkItem)
{
    if (storedPath.isEmpty())
        return std::nullopt;
    const bool hasParentStep = storedPath.split(u'/').contains(QStringLiteral(".."));
    const QString joined = QDir::cleanPath(recordingsDirectory) + u'/' + storedPath;
    QString candidate;
    if (QFileInfo::exists(joined) || QFileInfo(joined).isSymLink())
        candidate = joined;
    else if (QDir::isAbsolutePath(storedPath) &&
             (QFileInfo::exists(storedPath) || QFileInfo(storedPath).isSymLink()))
        candidate = storedPath;
    else
        return std::nullopt;
    const QFileInfo info(candidate);
    const QString folder = QFileInfo(recordingsDirectory).canonicalFilePath();
    // For deletion the item may be a link (removing it removes the link only)
    // and only the folder it sits in must be inside; for reading, the file the
    // path finally leads to must be.
    const QString where = linkItem == LinkItem::Allowed ? QFileInfo(info.absolutePath()).canonicalFilePath()
                                                        : info.canonicalFilePath();
    const bool inside = (linkItem == LinkItem::Allowed && where == folder) || isInside(folder, where);
    if (hasParentStep || !inside || info.fileName().isEmpty())
        return std::nullopt;
    return info.absolutePath() + u'/' + info.fileName();
}

std::optional<QString> StorageManager::resolveRecordingFile(const QString &storedPath) const
{
    const auto file = resolveInside(m_recordingsDirectory, storedPath, LinkItem::Allowed);
    if (!file && !storedPath.isEmpty() &&
        (QFileInfo::exists(m_recordingsDirectory + u'/' + storedPath) || QFileInfo::exists(storedPath)))
        debugLog(QStringLiteral("⚠️ Refusing to delete a file outside the recordings folder: ") +
                 storedPath);
    return file;
}

QCoro::Task<void> StorageManager::enforceStorageCap()
{
    // Started in the background after a stop: the manager may be gone by
    // the time the store answers.
    QPointer<StorageManager> self = this;
    const qint64 total = co_await m_database.fetchTotalFileSize();
    if (!self)
        co_return;
    const qint64 cap = m_settings.storageCap;
    if (total <= cap) {
        printLine(QStringLiteral("Storage usage: ") + formatByteCountMBGB(total) + QStringLiteral(" / ") +
                  formatByteCountMBGB(cap));
        co_return;
    }
    printLine(QStringLiteral("Storage cap exceeded: ") + formatByteCountMBGB(total) + QStringLiteral(" / ") +
              formatByteCountMBGB(cap));
    printLine(QStringLiteral("Cleaning up old recordings..."));
    const auto target = static_cast<qint64>(static_cast<double>(cap) * 0.9);
    qint64 current = total;
    while (current > target) {
        const QList<RecordingSegment> oldest = co_await m_database.fetchOldestRecordings(10);
        if (!self)
            co_return;
        if (oldest.isEmpty()) {
            printLine(QStringLiteral("No more recordings to delete"));
            break;
        }
        for (const RecordingSegment &recording : oldest) {
            co_await deleteRecording(recording);
            if (!self)
                co_return;
            current -= recording.fileSize;
            if (current <= target)
                break;
        }
    }
    printLine(QStringLiteral("Cleanup complete. New storage usage: ") + formatByteCountMBGB(current));
}

QCoro::Task<void> StorageManager::deleteRecording(RecordingSegment recording)
{
    if (const auto file = resolveRecordingFile(recording.filePath)) {
        if (!removeItem(*file))
            throw StorageError(QStringLiteral("Could not remove the file ") + *file);
        printLine(QStringLiteral("Deleted file: ") + recording.filePath);
    }
    co_await m_database.deleteRecording(recording.id);
}

QCoro::Task<int> StorageManager::deleteRecordingsInRange(QDateTime start, QDateTime end)
{
    co_return co_await deleteRecordingsOf(start, end, false);
}

QCoro::Task<int> StorageManager::deleteRecordingsStartingIn(QDateTime start, QDateTime end)
{
    co_return co_await deleteRecordingsOf(start, end, true);
}

QCoro::Task<int> StorageManager::deleteRecordingsOf(QDateTime start, QDateTime end, bool startingWithin)
{
    // Futures are named before they are awaited (GCC 12 destroys awaited
    // temporaries twice).
    QFuture<QList<RecordingSegment>> fetch = startingWithin ? m_database.fetchRecordingsStartingIn(start, end)
                                                            : m_database.fetchRecordingsInRange(start, end);
    const QList<RecordingSegment> recordings = co_await fetch;
    for (const RecordingSegment &recording : recordings) {
        if (const auto file = resolveRecordingFile(recording.filePath))
            removeItem(*file); // a file that stays is no reason to keep the row
    }
    QFuture<int> removal = startingWithin ? m_database.deleteRecordingsStartingIn(start, end)
                                          : m_database.deleteRecordingsInRange(start, end);
    const int deleted = co_await removal;
    try {
        co_await m_database.trimWindowEventsInRange(start, end);
        co_await m_database.trimMeetingSessionsInRange(start, end);
    } catch (const DatabaseError &) {
    }
    co_return deleted;
}

QCoro::Task<void> StorageManager::clearAllHistory()
{
    const QFileInfo folder(m_recordingsDirectory);
    if (folder.exists()) {
        if (!folder.isDir())
            throw StorageError(QStringLiteral("The recordings folder is not a folder: ") +
                               m_recordingsDirectory);
        const QStringList items =
            QDir(m_recordingsDirectory)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &item : items) {
            const QString path = m_recordingsDirectory + u'/' + item;
            if (!removeItem(path))
                throw StorageError(QStringLiteral("Could not remove ") + path);
        }
    }
    co_await m_database.resetDatabase();
    printLine(QStringLiteral("🗑️ All history (files and database) cleared."));
}

QString StorageManager::makeChunkFilePath(const QString &displayID, const QDateTime &start) const
{
    return m_recordingsDirectory + u'/' + screenChunkFileName(displayID, start);
}

QCoro::Task<StorageInfo> StorageManager::getStorageInfo()
{
    qint64 total = co_await m_database.fetchTotalFileSize();
    // Chunks moved aside as unreadable have no row but still take space.
    const QString unreadable = m_recordingsDirectory + u'/' + unreadableChunksFolderName();
    QFuture<qint64> asideSize = m_database.run([unreadable](Connection &) {
        qint64 bytes = 0;
        for (const QFileInfo &file : QDir(unreadable).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += file.size();
        return bytes;
    });
    total += co_await asideSize;
    const QList<RecordingSegment> all = co_await m_database.fetchAllRecordingsNewestFirst();
    std::optional<QDateTime> newest;
    std::optional<QDateTime> oldest;
    if (!all.isEmpty()) {
        newest = all.first().startTime;
        oldest = all.last().startTime;
    }
    co_return StorageInfo::make(total, m_settings.storageCap, static_cast<int>(all.size()), oldest, newest);
}

} // namespace quelton
