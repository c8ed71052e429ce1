#pragma once

#include "core/CancelToken.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quelton {

class DatabaseManager;
class EmbeddingService;

// Reads the text on recorded screen chunks: `indexRecording` samples a chunk
// (ScreenChunkReader), writes its runs of unchanged text as screen-text rows
// and segments, replacing any earlier ones, and marks it read, in one
// transaction (EmbeddingService::saveOCRSegments). The background loop reads
// every chunk not yet read, one at a time; `resetAndReindex` throws all
// screen text away and reads everything again.
//
// A chunk's file must resolve inside the recordings folder; a stored name or
// path that leads elsewhere is refused (and the chunk marked read).
//
// Threads: construction and every member on the GUI thread, which only
// awaits: decoding and hashing run on the reader pool, recognition on the
// recogniser pool (one Tesseract engine per pool thread).
class OCRIndexService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isIndexingPublished READ isIndexingPublished NOTIFY isIndexingPublishedChanged)
    Q_PROPERTY(qint64 indexProcessed READ indexProcessed NOTIFY indexProcessedChanged)
    Q_PROPERTY(qint64 indexTotal READ indexTotal NOTIFY indexTotalChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
public:
    OCRIndexService(DatabaseManager *databaseManager, EmbeddingService *embeddingService,
                    QString recordingsFolder, QObject *parent = nullptr);
    ~OCRIndexService() override;

    bool isIndexingPublished() const { return m_isIndexingPublished; }
    qint64 indexProcessed() const { return m_indexProcessed; }
    qint64 indexTotal() const { return m_indexTotal; }
    double progress() const;

    // Recognitions that may run at once (default: up to 4, half the cores).
    void setRecognitionWorkers(int count);
    int recognitionWorkers() const { return m_recognizers.maxThreadCount(); }

    // Reads one screen chunk; never throws. The future finishes when the
    // chunk is done; a second call for a chunk being read returns its future.
    QFuture<void> indexRecording(const QString &recordingID);

    // The running indexing task, or a new one; finishes when every screen
    // chunk has been read (or the task was stopped).
    QFuture<void> startIndexing();
    QCoro::Task<> refreshProgress();
    // Cancels the loop; the chunk being read is finished first.
    void stopIndexing();
    void resetAndReindex();
    std::optional<QFuture<void>> indexingTask() const;

signals:
    void isIndexingPublishedChanged();
    void indexProcessedChanged();
    void indexTotalChanged();
    void progressChanged();
    // A chunk's screen text was written (its rows may be none).
    void recordingIndexed(const QString &recordingID);

private:
    struct IndexingTask
    {
        quint64 number = 0;
        CancelToken cancel;
        std::shared_ptr<QPromise<void>> done;
    };

    // True when the chunk is now marked read.
    QCoro::Task<bool> readRecording(QString recordingID);
    QCoro::Task<bool> readRecordingOnce(QString recordingID);
    QCoro::Task<> runTask(IndexingTask task, bool reset);
    QCoro::Task<> runIndexingLoop(IndexingTask task);
    void setIndexing(bool on);
    void setCounts(qint64 processed, qint64 total);
    IndexingTask beginTask();
    void endTask(const IndexingTask &task);

    DatabaseManager *m_databaseManager;
    EmbeddingService *m_embeddingService;
    QString m_recordingsFolder;
    CancelToken m_shutdown;
    QThreadPool m_readers;     // one chunk per thread: decode and hash
    QThreadPool m_recognizers; // text recognition
    QHash<QString, std::shared_ptr<QPromise<bool>>> m_inProgress;

    bool m_isIndexing = false;
    bool m_isIndexingPublished = false;
    qint64 m_indexProcessed = 0;
    qint64 m_indexTotal = 0;
    std::optional<IndexingTask> m_task;
    quint64 m_nextTaskNumber = 1;
};

} // namespace quelton
