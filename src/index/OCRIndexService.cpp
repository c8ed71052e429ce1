#include "index/OCRIndexService.h"

#include "core/Clock.h"
#include "core/ProcessHeap.h"
#include "index/EmbeddingService.h"
#include "index/IndexErrors.h"
#include "index/ScreenChunkReader.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

namespace quelton {

namespace {

constexpr std::chrono::milliseconds kPauseBetweenRecordings{300};

QString seconds(double value)
{
    return QString::asprintf("%.2f", value);
}

} // namespace

OCRIndexService::OCRIndexService(DatabaseManager *databaseManager, EmbeddingService *embeddingService,
                                 QString recordingsFolder, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_embeddingService(embeddingService),
      m_recordingsFolder(std::move(recordingsFolder))
{
    m_readers.setObjectName(QStringLiteral("com.quelt.ocr"));
    m_readers.setMaxThreadCount(2);
    m_recognizers.setObjectName(QStringLiteral("com.quelt.ocr.recognize"));
    // Recognisers are kept by their threads: keep the threads.
    m_recognizers.setExpiryTimeout(-1);
    setRecognitionWorkers(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

OCRIndexService::~OCRIndexService()
{
    m_shutdown.cancel();
    if (m_task)
        m_task->cancel.cancel();
    m_readers.waitForDone();
    m_recognizers.waitForDone();
}

void OCRIndexService::setRecognitionWorkers(int count)
{
    m_recognizers.setMaxThreadCount(std::max(1, count));
}

double OCRIndexService::progress() const
{
    return m_indexTotal < 1 ? 0.0 : double(m_indexProcessed) / double(m_indexTotal);
}

QFuture<void> OCRIndexService::indexRecording(const QString &recordingID)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    [](OCRIndexService *self, QString id, std::shared_ptr<QPromise<void>> done) -> QCoro::Task<> {
        QPointer<OCRIndexService> guard = self;
        co_await self->readRecording(id);
        done->finish();
        Q_UNUSED(guard);
    }(this, recordingID, done);
    return future;
}

QCoro::Task<bool> OCRIndexService::readRecording(QString recordingID)
{
    // One pass per chunk at a time: the engine's call for a new chunk and the
    // loop may pick the same one.
    if (const auto running = m_inProgress.constFind(recordingID); running != m_inProgress.constEnd()) {
        QFuture<bool> done = (*running)->future();
        const bool marked = co_await done;
        co_return marked;
    }
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    m_inProgress.insert(recordingID, done);
    QPointer<OCRIndexService> self = this;
    const bool marked = co_await readRecordingOnce(recordingID);
    if (self)
        m_inProgress.remove(recordingID);
    done->addResult(marked);
    done->finish();
    co_return marked;
}

QCoro::Task<bool> OCRIndexService::readRecordingOnce(QString recordingID)
{
    QPointer<OCRIndexService> self = this;
    DatabaseManager *db = m_databaseManager;
    const auto markRead = [db, recordingID]() -> QCoro::Task<bool> {
        QFuture<void> mark = db->markOCRIndexed(recordingID);
        try {
            co_await mark;
            co_return true;
        } catch (...) {
            co_return false;
        }
    };
    const auto failed = [&recordingID](const QString &error) {
        printLine(QStringLiteral("❌ Failed to OCR-process recording %1: %2").arg(recordingID, error));
    };

    std::optional<RecordingSegment> row;
    try {
        QFuture<std::optional<RecordingSegment>> read = db->fetchRecording(recordingID);
        row = co_await read;
    } catch (...) {
        failed(describeIndexError(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;
    if (!row)
        co_return co_await markRead();
    const std::optional<QString> file =
        StorageManager::resolveInside(m_recordingsFolder, row->filePath, StorageManager::LinkItem::Followed);
    if (!file) {
        if (QFileInfo::exists(row->filePath) || QFileInfo::exists(m_recordingsFolder + u'/' + row->filePath))
            debugLog(
                QStringLiteral("⚠️ Refusing to read a screen chunk outside the recordings folder: ") +
                recordingID);
        co_return co_await markRead();
    }

    QElapsedTimer total;
    total.start();
    const QString path = *file;
    const CancelToken cancel = m_shutdown;
    QThreadPool *recognizers = &m_recognizers;
    QFuture<ChunkReading> reading = QtConcurrent::run(&m_readers, [path, recognizers, cancel, recordingID] {
        // A chunk's decoded frames and the recognisers' scratch add up to
        // hundreds of megabytes, freed by the end of the read.
        const auto release = qScopeGuard(&ProcessHeap::releaseFreePages);
        return ScreenChunkReader::read(path, *recognizers, cancel, [recordingID] {
            debugLogThreadInfo(QStringLiteral("OCR recognizeText (%1)").arg(recordingID));
        });
    });
    const ChunkReading chunk = co_await reading;
    if (!self)
        co_return false;
    if (chunk.outcome == ChunkReading::Outcome::Unreadable) {
        failed(chunk.error);
        co_return false;
    }
    if (chunk.outcome == ChunkReading::Outcome::NoDuration)
        co_return co_await markRead();

    QElapsedTimer write;
    write.start();
    const std::optional<QList<OCRObservation>> written =
        co_await m_embeddingService->saveOCRSegments(recordingID, chunk.runs);
    if (!self || !written)
        co_return false;
    const double writeSeconds = write.nsecsElapsed() / 1e9;
    debugLog(QStringLiteral("⏱ [ocr] %1 total=%2s decode=%3s hash=%4s vision=%5s(x%6) dbWrite=%7s embed=%8s "
                            "samples=%9 observations=%10")
                 .arg(recordingID, seconds(total.nsecsElapsed() / 1e9), seconds(chunk.decodeSeconds),
                      seconds(chunk.hashSeconds), seconds(chunk.recognizeSeconds))
                 .arg(chunk.recognitions)
                 .arg(seconds(writeSeconds), seconds(0))
                 .arg(chunk.samples)
                 .arg(written->size()));
    emit recordingIndexed(recordingID);
    co_return true;
}

// -- The background loop ------------------------------------------------------

void OCRIndexService::setIndexing(bool on)
{
    m_isIndexing = on;
    m_isIndexingPublished = on;
    emit isIndexingPublishedChanged();
}

void OCRIndexService::setCounts(qint64 processed, qint64 total)
{
    m_indexProcessed = processed;
    emit indexProcessedChanged();
    m_indexTotal = total;
    emit indexTotalChanged();
    emit progressChanged();
}

std::optional<QFuture<void>> OCRIndexService::indexingTask() const
{
    if (!m_task)
        return std::nullopt;
    return m_task->done->future();
}

OCRIndexService::IndexingTask OCRIndexService::beginTask()
{
    IndexingTask task{m_nextTaskNumber++, CancelToken(), std::make_shared<QPromise<void>>()};
    task.done->start();
    m_task = task;
    return task;
}

void OCRIndexService::endTask(const IndexingTask &task)
{
    if (m_task && m_task->number == task.number)
        m_task.reset();
    task.done->finish();
}

QFuture<void> OCRIndexService::startIndexing()
{
    if (m_task)
        return m_task->done->future();
    const IndexingTask task = beginTask();
    runTask(task, false);
    return task.done->future();
}

void OCRIndexService::resetAndReindex()
{
    if (m_task)
        return;
    runTask(beginTask(), true);
}

void OCRIndexService::stopIndexing()
{
    if (m_task) {
        m_task->cancel.cancel();
        m_task.reset();
    }
    if (m_isIndexing || m_isIndexingPublished)
        setIndexing(false);
}

QCoro::Task<> OCRIndexService::runTask(IndexingTask task, bool reset)
{
    QPointer<OCRIndexService> self = this;
    if (reset) {
        QFuture<void> clear = m_databaseManager->clearOCRIndex();
        bool cleared = true;
        try {
            co_await clear;
        } catch (...) {
            cleared = false;
            printLine(QStringLiteral("❌ OCR reindex reset failed: ") +
                      describeIndexError(std::current_exception()));
        }
        if (!self) {
            task.done->finish();
            co_return;
        }
        if (cleared)
            m_embeddingService->removeCachedOCRSegments();
    }
    co_await runIndexingLoop(task);
    if (self)
        endTask(task);
    else
        task.done->finish();
}

QCoro::Task<> OCRIndexService::runIndexingLoop(IndexingTask task)
{
    if (m_isIndexing)
        co_return;
    QPointer<OCRIndexService> self = this;
    setIndexing(true);
    DatabaseManager *db = m_databaseManager;
    // Chunks that stayed unread in this run are not taken again until the
    // next run: a chunk that always fails would otherwise be read every
    // 300 ms for ever.
    QSet<QString> skipped;
    while (!task.cancel.isCancelled()) {
        QFuture<IndexProgress> counting = db->fetchOCRIndexProgress();
        try {
            const IndexProgress counts = co_await counting;
            if (!self)
                co_return;
            setCounts(counts.processed, counts.total);
        } catch (...) {
        }
        if (!self)
            co_return;
        QString next;
        try {
            QFuture<QStringList> pending = db->fetchOCRPendingRecordingIDs(1 + int(skipped.size()));
            const QStringList ids = co_await pending;
            for (const QString &id : ids) {
                if (!skipped.contains(id)) {
                    next = id;
                    break;
                }
            }
        } catch (...) {
            break;
        }
        if (!self)
            co_return;
        if (next.isEmpty() || task.cancel.isCancelled())
            break;
        const bool marked = co_await readRecording(next);
        if (!self)
            co_return;
        if (!marked) {
            skipped.insert(next);
            debugLog(
                QStringLiteral("⚠️ Screen chunk %1 could not be read; it is skipped until the next run")
                    .arg(next));
        }
        if (task.cancel.isCancelled())
            break;
        std::unique_ptr<ClockTimer> pause = Clock::current().createTimer();
        pause->start(kPauseBetweenRecordings, false);
        co_await qCoro(pause.get(), &ClockTimer::timeout);
        if (!self)
            co_return;
    }
    if (m_task && m_task->number == task.number)
        setIndexing(false);
}

QCoro::Task<> OCRIndexService::refreshProgress()
{
    if (m_isIndexing)
        co_return;
    QPointer<OCRIndexService> self = this;
    QFuture<IndexProgress> counting = m_databaseManager->fetchOCRIndexProgress();
    try {
        const IndexProgress counts = co_await counting;
        if (self)
            setCounts(counts.processed, counts.total);
    } catch (...) {
    }
}

} // namespace quelton
