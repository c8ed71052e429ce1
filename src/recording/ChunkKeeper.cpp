#include "ChunkKeeper.h"

#include "recording/ChunkFileReservation.h"
#include "recording/OrphanChunkAdopter.h"
#include "recording/RecordingManagerError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

namespace quelton {

ChunkKeeper::ChunkKeeper(DatabaseManager &database, QString recordingsFolder, QObject *parent)
    : QObject(parent), m_database(database), m_recordingsFolder(std::move(recordingsFolder))
{}

ChunkKeeper::~ChunkKeeper() = default;

QString ChunkKeeper::reserveFile(const QString &path) const
{
    return m_fileReserver ? m_fileReserver(path) : reserveChunkFile(path);
}

void ChunkKeeper::setFileReserver(std::function<QString(const QString &)> reserver)
{
    m_fileReserver = std::move(reserver);
}

std::function<void(const QString &)> ChunkKeeper::writeFailureHandler()
{
    QPointer<ChunkKeeper> self = this;
    return [self](const QString &reason) {
        QMetaObject::invokeMethod(
            self,
            [self, reason] {
                if (self)
                    emit self->writeFailed(reason);
            },
            Qt::QueuedConnection);
    };
}

void ChunkKeeper::noteStoreFailure(std::exception_ptr error)
{
    if (m_database.isDamaged())
        emit databaseDamaged(describeError(error));
}

void ChunkKeeper::endChunkFinish()
{
    --m_pendingChunkFinishes;
    emit chunkFinishSettled();
}

QCoro::Task<> ChunkKeeper::salvageFailedChunk(QString path)
{
    QPointer<ChunkKeeper> self = this;
    if (!QFileInfo::exists(path))
        co_return;
    beginChunkFinish();
    auto guard = qScopeGuard([self] {
        if (self)
            self->endChunkFinish();
    });
    QFuture<std::optional<RecordingSegment>> probing =
        QtConcurrent::run(OrphanChunkAdopter::rowForFile, path);
    const std::optional<RecordingSegment> row = co_await probing;
    if (!self)
        co_return;
    if (!row) {
        QFuture<QString> moving = QtConcurrent::run(OrphanChunkAdopter::moveAside, path);
        const QString target = co_await moving;
        debugLog(QStringLiteral("Unreadable chunk %1 %2")
                     .arg(QFileInfo(path).fileName(), target.isEmpty()
                                                          ? QStringLiteral("could not be moved aside")
                                                          : QStringLiteral("moved aside")));
        co_return;
    }
    try {
        QFuture<void> inserting = m_database.insertRecording(*row);
        co_await inserting;
    } catch (...) {
        // The file stays: the next start-up adopts it.
        if (self) {
            debugLog(QStringLiteral("Could not save the readable part of %1: %2")
                         .arg(row->filePath, describeError(std::current_exception())));
            self->noteStoreFailure(std::current_exception());
        }
        co_return;
    }
    if (self)
        debugLog(QStringLiteral("Saved the readable part of an interrupted chunk: %1 (%2 s)")
                     .arg(row->filePath)
                     .arg(row->startTime.msecsTo(row->endTime) / 1000.0, 0, 'f', 3));
}

QCoro::Task<> ChunkKeeper::adoptOrphanedChunks()
{
    QPointer<ChunkKeeper> self = this;
    OrphanChunkAdopter::Report report;
    try {
        report = co_await OrphanChunkAdopter::adoptOrphans(m_database, m_recordingsFolder);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Could not look for chunk files without rows: ") +
                     describeError(std::current_exception()));
            self->noteStoreFailure(std::current_exception());
        }
        co_return;
    }
    if (self && (!report.adopted.isEmpty() || !report.movedAside.isEmpty()))
        debugLog(QStringLiteral("Chunk files without rows: %1 adopted, %2 moved aside as unreadable")
                     .arg(report.adopted.size())
                     .arg(report.movedAside.size()));
}

} // namespace quelton
