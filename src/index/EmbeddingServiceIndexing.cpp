// The background embedding loop, its progress, stop and the full re-index.
#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "index/IndexErrors.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QPointer>

#include <QCoro/QCoroFuture>

namespace quelton {

namespace {

constexpr int kBatchSize = 10;
constexpr std::chrono::milliseconds kBatchPause{500};

} // namespace

void EmbeddingService::setIndexing(bool on)
{
    m_isIndexing = on;
    m_isIndexingPublished = on;
    emit isIndexingPublishedChanged();
}

void EmbeddingService::setCounts(const IndexProgress &counts)
{
    m_indexProcessed = counts.processed;
    emit indexProcessedChanged();
    m_indexTotal = counts.total;
    emit indexTotalChanged();
    emit progressChanged();
}

std::optional<QFuture<void>> EmbeddingService::indexingTask() const
{
    if (!m_task)
        return std::nullopt;
    return m_task->done->future();
}

EmbeddingService::IndexingTask EmbeddingService::beginTask()
{
    IndexingTask task{m_nextTaskNumber++, CancelToken(), std::make_shared<QPromise<void>>()};
    task.done->start();
    m_task = task;
    return task;
}

void EmbeddingService::endTask(const IndexingTask &task)
{
    // A stopped task that ends after a newer one started leaves the newer
    // one's handle alone.
    if (m_task && m_task->number == task.number)
        m_task.reset();
    task.done->finish();
    emit indexingTaskFinished();
}

QFuture<void> EmbeddingService::startIndexing()
{
    if (m_task)
        return m_task->done->future();
    const IndexingTask task = beginTask();
    runTask(task, false);
    return task.done->future();
}

void EmbeddingService::reindexAll()
{
    if (m_task)
        return;
    runTask(beginTask(), true);
}

void EmbeddingService::stopIndexing()
{
    if (m_task) {
        m_task->cancel.cancel();
        m_task.reset();
        emit stopRequested();
    }
    if (m_isIndexing || m_isIndexingPublished)
        setIndexing(false);
    debugLog(QStringLiteral("⏹️ Indexing stopped by user"));
}

QCoro::Task<> EmbeddingService::runTask(IndexingTask task, bool reindex)
{
    QPointer<EmbeddingService> self = this;
    if (reindex) {
        debugLog(QStringLiteral("♻️ Reindexing all semantic segments..."));
        try {
            // Transcript segments only: the screen-text segments cannot be
            // rebuilt by this loop, so they stay.
            QFuture<void> clear = m_databaseManager->clearAudioSemanticIndex();
            co_await clear;
        } catch (...) {
            debugLog(QStringLiteral("❌ Reindex failed: ") + describeIndexError(std::current_exception()));
            if (self)
                endTask(task);
            else
                task.done->finish();
            co_return;
        }
        if (!self) {
            task.done->finish();
            co_return;
        }
        removeCachedAudioSegments();
    }
    co_await runIndexingLoop(task);
    if (self)
        endTask(task);
    else
        task.done->finish();
}

QCoro::Task<bool> EmbeddingService::pause(std::chrono::milliseconds duration, CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return false;
    auto woken = std::make_shared<QPromise<bool>>();
    woken->start();
    const auto wake = [woken](bool completed) {
        if (woken->future().isFinished())
            return;
        woken->addResult(completed);
        woken->finish();
    };
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    QObject::connect(timer.get(), &ClockTimer::timeout, timer.get(), [wake] { wake(true); });
    QObject::connect(this, &EmbeddingService::stopRequested, timer.get(), [wake] { wake(false); });
    timer->start(duration, false);
    QFuture<bool> done = woken->future();
    const bool completed = co_await done;
    co_return completed && !cancel.isCancelled();
}

QCoro::Task<> EmbeddingService::runIndexingLoop(IndexingTask task)
{
    if (m_isIndexing)
        co_return;
    QPointer<EmbeddingService> self = this;
    setIndexing(true);
    printLine(QStringLiteral("🕵️♂️ [AI] Checking for unindexed recordings..."));
    // Recordings that could not be embedded in this run: skipped until the
    // next run, so one broken recording does not keep the loop busy for ever.
    QSet<QString> skipped;
    DatabaseManager *db = m_databaseManager;
    while (!task.cancel.isCancelled()) {
        {
            QFuture<IndexProgress> counting = db->fetchEmbeddingIndexProgress();
            try {
                const IndexProgress counts = co_await counting;
                if (!self)
                    co_return;
                setCounts(counts);
            } catch (...) {
            }
        }
        if (!self)
            co_return;
        QStringList batch;
        try {
            QFuture<QStringList> pending = db->fetchUnembeddedRecordingIDs(kBatchSize + int(skipped.size()));
            const QStringList ids = co_await pending;
            for (const QString &id : ids) {
                if (!skipped.contains(id) && batch.size() < kBatchSize)
                    batch.append(id);
            }
        } catch (...) {
            printLine(QStringLiteral("❌ Indexing error: ") + describeIndexError(std::current_exception()));
            break;
        }
        if (!self)
            co_return;
        if (batch.isEmpty())
            break;
        for (const QString &id : batch) {
            if (task.cancel.isCancelled())
                break;
            const bool embedded = co_await processRecording(id);
            if (!self)
                co_return;
            if (!embedded && !skipped.contains(id)) {
                skipped.insert(id);
                debugLog(QStringLiteral(
                             "⚠️ Recording %1 could not be embedded; it is skipped until the next run")
                             .arg(id));
            }
            QFuture<IndexProgress> counting = db->fetchEmbeddingIndexProgress();
            try {
                const IndexProgress counts = co_await counting;
                if (!self)
                    co_return;
                if (task.cancel.isCancelled())
                    break;
                setCounts(counts);
            } catch (...) {
            }
        }
        if (task.cancel.isCancelled())
            break;
        const bool paused = co_await pause(kBatchPause, task.cancel);
        if (!self)
            co_return;
        if (!paused) {
            printLine(QStringLiteral("❌ Indexing error: CancellationError()"));
            break;
        }
    }
    // A stopped loop leaves the flags to whoever runs now.
    if (m_task && m_task->number == task.number)
        setIndexing(false);
    printLine(QStringLiteral("✅ [AI] Indexing complete."));
}

QCoro::Task<> EmbeddingService::refreshProgress()
{
    if (m_isIndexing)
        co_return;
    QPointer<EmbeddingService> self = this;
    QFuture<IndexProgress> counting = m_databaseManager->fetchEmbeddingIndexProgress();
    try {
        const IndexProgress counts = co_await counting;
        if (self)
            setCounts(counts);
    } catch (...) {
    }
}

} // namespace quelton
