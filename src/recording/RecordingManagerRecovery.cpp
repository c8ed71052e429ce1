// What the engine does about what a fault leaves behind: chunk files without
// rows after a kill, a chunk that could not be written (a full disk), and a
// damaged database.
#include "RecordingManager.h"

#include "core/EventBus.h"
#include "core/Events.h"
#include "recording/OrphanChunkAdopter.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

namespace quelton {

bool RecordingManager::isDatabaseDamaged() const
{
    return m_databaseManager->isDamaged();
}

QCoro::Task<> RecordingManager::adoptOrphanedChunks()
{
    QPointer<RecordingManager> self = this;
    OrphanChunkAdopter::Report report;
    try {
        report = co_await OrphanChunkAdopter::adoptOrphans(*m_databaseManager, m_recordingsFolder);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Could not look for chunk files without rows: ") +
                     describeError(std::current_exception()));
            self->noteDatabaseFailure(std::current_exception());
        }
        co_return;
    }
    if (self && (!report.adopted.isEmpty() || !report.movedAside.isEmpty()))
        debugLog(QStringLiteral("Chunk files without rows: %1 adopted, %2 moved aside as unreadable")
                     .arg(report.adopted.size())
                     .arg(report.movedAside.size()));
}

QCoro::Task<bool> RecordingManager::readyToRecord()
{
    QPointer<RecordingManager> self = this;
    if (!m_startupRecovery.isFinished()) {
        QFuture<void> recovery = m_startupRecovery;
        co_await recovery;
        if (!self)
            co_return false;
    }
    if (!m_databaseManager->isDamaged())
        co_return true;
    if (!m_error || m_error->kind() != RecordingManagerError::Kind::databaseDamaged)
        setError(RecordingManagerError::databaseDamaged(QStringLiteral("found earlier")));
    else
        setError(*m_error); // said again: the start was refused for it
    debugLog(QStringLiteral("🚫 Recording refused: the database is damaged"));
    co_return false;
}

void RecordingManager::noteDatabaseFailure(std::exception_ptr error)
{
    if (!m_databaseManager->isDamaged())
        return;
    if (m_error && m_error->kind() == RecordingManagerError::Kind::databaseDamaged)
        return; // published already
    const QString detail = describeError(error);
    debugLog(QStringLiteral("❌ The database is damaged; nothing more is written into it: ") + detail);
    setError(RecordingManagerError::databaseDamaged(detail));
    [](QPointer<RecordingManager> self) -> QCoro::Task<> {
        if (self && self->m_isRecording)
            co_await self->stopRecording(false);
        if (self && self->m_isRecordingAudio)
            co_await self->stopAudioRecording(false);
    }(this);
}

void RecordingManager::handleWriteFailure(const QString &reason)
{
    if (m_isHandlingWriteFailure || (!m_isRecording && !m_isRecordingAudio))
        return;
    m_isHandlingWriteFailure = true;
    debugLog(QStringLiteral("❌ A chunk could not be written; stopping all recording: ") + reason);
    setError(RecordingManagerError::writeFailed(reason));
    [](QPointer<RecordingManager> self) -> QCoro::Task<> {
        if (self && self->m_isRecording)
            co_await self->stopRecording(false);
        if (self && self->m_isRecordingAudio)
            co_await self->stopAudioRecording(false);
        if (self)
            self->m_isHandlingWriteFailure = false;
    }(this);
}

std::function<void(const QString &)> RecordingManager::writeFailureHandler()
{
    QPointer<RecordingManager> self = this;
    return [self](const QString &reason) {
        QMetaObject::invokeMethod(
            self,
            [self, reason] {
                if (self)
                    self->handleWriteFailure(reason);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<> RecordingManager::salvageFailedChunk(QString path)
{
    QPointer<RecordingManager> self = this;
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
        QFuture<void> inserting = m_databaseManager->insertRecording(*row);
        co_await inserting;
    } catch (...) {
        // The file stays: the next start-up adopts it.
        if (self) {
            debugLog(QStringLiteral("Could not save the readable part of %1: %2")
                         .arg(row->filePath, describeError(std::current_exception())));
            self->noteDatabaseFailure(std::current_exception());
        }
        co_return;
    }
    if (self)
        debugLog(QStringLiteral("Saved the readable part of an interrupted chunk: %1 (%2 s)")
                     .arg(row->filePath)
                     .arg(row->startTime.msecsTo(row->endTime) / 1000.0, 0, 'f', 3));
}

QCoro::Task<> RecordingManager::moveDamagedDatabaseAside()
{
    QPointer<RecordingManager> self = this;
    QString kept;
    try {
        QFuture<QString> moving = m_databaseManager->moveDamagedDatabaseAside();
        kept = co_await moving;
    } catch (...) {
        if (self) {
            const QString reason = describeError(std::current_exception());
            debugLog(QStringLiteral("❌ Could not move the damaged database aside: ") + reason);
            setError(RecordingManagerError::databaseDamaged(reason));
        }
        co_return;
    }
    if (!self)
        co_return;
    debugLog(QStringLiteral("The damaged database is kept as %1; a new one was started")
                 .arg(QFileInfo(kept).fileName()));
    m_error.reset();
    emit errorChanged();
    co_await adoptOrphanedChunks();
    if (self)
        EventBus::instance().post(events::RecordingDidStop);
}

} // namespace quelton
