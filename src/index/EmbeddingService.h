#pragma once

#include "core/CancelToken.h"
#include "index/ContextualEmbedding.h"
#include "index/SearchResult.h"
#include "index/SegmentCache.h"
#include "store/OCRObservation.h"
#include "store/SemanticSegmentRecords.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace quelton {

class DatabaseManager;

// Semantic segments of transcripts and screen text, the in-memory search
// cache and the one hybrid search of the app (exact words in both sources,
// meaning in the transcripts).
//
// - Transcript segments: `processRecording` cuts a recording's transcript into
//   chunks, embeds each ("passage: " + text, see ContextualEmbedding) and
//   writes them anew with the recording's embedded mark in one transaction.
// - Screen-text segments: `saveOCRSegments` writes a recording's screen-text
//   rows and their segments (no vectors) anew with its read mark, in one
//   transaction.
// - `search` and `expandContext` answer the timeline's search panel and the
//   assistant's tools; `startIndexing`/`stopIndexing`/`reindexAll` run the
//   background loop that embeds recordings not yet embedded.
// - The embedding model folder is the "assets" of both scripts (one
//   multilingual model); `requestAssets` downloads it from the model hub and
//   the two published statuses follow it.
//
// Threads: lives on the GUI thread, which only awaits: language recognition,
// embedding and the similarity scan run on the service's worker pool, every
// query on the database's worker. The cache changes only on the GUI thread.
class EmbeddingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isIndexingPublished READ isIndexingPublished NOTIFY isIndexingPublishedChanged)
    Q_PROPERTY(qint64 indexProcessed READ indexProcessed NOTIFY indexProcessedChanged)
    Q_PROPERTY(qint64 indexTotal READ indexTotal NOTIFY indexTotalChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(AssetStatus russianAssetStatus READ russianAssetStatus WRITE setRussianAssetStatus NOTIFY
                   russianAssetStatusChanged)
    Q_PROPERTY(AssetStatus englishAssetStatus READ englishAssetStatus WRITE setEnglishAssetStatus NOTIFY
                   englishAssetStatusChanged)
    Q_PROPERTY(double assetDownloadProgress READ assetDownloadProgress NOTIFY assetDownloadProgressChanged)
public:
    // The values are what the onboarding screens read (0 available, 1 missing,
    // 2 downloading, 3 error).
    enum class AssetStatus
    {
        Available = 0,
        Missing = 1,
        Downloading = 2,
        Error = 3,
    };
    Q_ENUM(AssetStatus)
    static QString assetStatusText(AssetStatus status);
    static std::optional<AssetStatus> assetStatusFromText(const QString &text);

    explicit EmbeddingService(DatabaseManager *databaseManager, QObject *parent = nullptr);
    // Uses `model` in place of the default model (tests, tools).
    EmbeddingService(DatabaseManager *databaseManager, std::shared_ptr<ContextualEmbedding> model,
                     QObject *parent = nullptr);
    ~EmbeddingService() override;

    std::shared_ptr<ContextualEmbedding> model() const { return m_model; }
    // The store the service was made with (the recording engine's).
    DatabaseManager *databaseManager() const { return m_databaseManager; }

    // -- Published state ----------------------------------------------------
    bool isIndexingPublished() const { return m_isIndexingPublished; }
    qint64 indexProcessed() const { return m_indexProcessed; }
    qint64 indexTotal() const { return m_indexTotal; }
    // indexProcessed / indexTotal; 0 while the total is below 1.
    double progress() const;
    AssetStatus russianAssetStatus() const { return m_russianAssetStatus; }
    AssetStatus englishAssetStatus() const { return m_englishAssetStatus; }
    // Other GUI-thread code may store a status (onboarding stores
    // "downloading" when it asks for the assets).
    void setRussianAssetStatus(AssetStatus status) { setAssetStatus(m_russianAssetStatus, status); }
    void setEnglishAssetStatus(AssetStatus status) { setAssetStatus(m_englishAssetStatus, status); }
    double assetDownloadProgress() const { return m_assetDownloadProgress; }

    // -- Segments -------------------------------------------------------------
    // Embeds the transcript of one recording, replaces its transcript
    // segments, marks it embedded and updates the cache. Returns false when
    // the recording stays unembedded (logged). A call for a recording that
    // is being embedded waits for that pass and has it run once more.
    QCoro::Task<bool> processRecording(QString recordingID);
    // Writes one recording's screen-text runs as rows and segments, replacing
    // earlier ones, marks it read, and updates the cache; returns the rows as
    // written (with their ids), or none when nothing could be written (the
    // recording then stays unread; logged).
    QCoro::Task<std::optional<QList<OCRObservation>>> saveOCRSegments(QString recordingID,
                                                                      QList<OCRObservation> runs);

    // -- Cache ----------------------------------------------------------------
    QCoro::Task<> loadEmbeddingCache();
    void removeCachedOCRSegments();
    void removeCachedAudioSegments();
    void removeCachedSegments(const QSet<QString> &recordingIDs);
    void clearCachedSegments();
    // Adds entries at the end of the cache (rows written elsewhere, tests).
    void appendCachedSegments(std::vector<CachedSemanticSegment> entries);
    std::vector<CachedSemanticSegment> cachedSegments() const { return m_cache.entries(); }
    size_t cachedSegmentCount() const { return m_cache.size(); }

    // -- Search ---------------------------------------------------------------
    // The timeline's search calls (query, 20, false, false); the assistant's
    // (query, 15, true, true). Never fails; a failing step leaves its hits out.
    QCoro::Task<QList<SearchResult>> search(QString query, int limit, bool sortByRelevance,
                                            bool includeSemantic);
    // The transcript text around each hit, widening ±30 s, ±60 s, ... until
    // `targetWords` words or `maxRadius` seconds; by hit id.
    QCoro::Task<QHash<qint64, QString>> expandContext(QList<SearchResult> hits, int targetWords,
                                                      double maxRadius);

    // -- Background indexing ----------------------------------------------
    // The running indexing task, or a new one: embeds every recording not
    // yet embedded, in batches of 10 with a 500 ms pause between batches.
    QFuture<void> startIndexing();
    QCoro::Task<> refreshProgress();
    // Cancels the task; the recording being embedded is finished first.
    void stopIndexing();
    // Deletes every transcript segment (screen text stays), marks every
    // recording unembedded and runs the loop again. Nothing while a task runs.
    void reindexAll();
    // The task of the running loop or re-index, if any.
    std::optional<QFuture<void>> indexingTask() const;

    // -- Embedding assets -------------------------------------------------
    Q_INVOKABLE void requestAssets(const QString &script); // "Cyrillic" or "Latin"
    void requestRussianAssets();
    void requestEnglishAssets();
    QCoro::Task<> refreshAssetStatus();

signals:
    void isIndexingPublishedChanged();
    void indexProcessedChanged();
    void indexTotalChanged();
    void progressChanged();
    void russianAssetStatusChanged();
    void englishAssetStatusChanged();
    void assetDownloadProgressChanged();
    // The background task ended (also after a stop).
    void indexingTaskFinished();
    // Internal: wakes the loop's pause when the task is stopped.
    void stopRequested();

private:
    struct IndexingTask
    {
        quint64 number = 0;
        CancelToken cancel;
        std::shared_ptr<QPromise<void>> done;
    };
    struct Embedded
    {
        QList<NewSemanticSegment> segments;
        bool assetsMissing = false;
    };

    void setIndexing(bool on);
    void setCounts(const IndexProgress &progress);
    void setAssetStatus(AssetStatus &field, AssetStatus status);
    IndexingTask beginTask();
    void endTask(const IndexingTask &task);
    QCoro::Task<> runTask(IndexingTask task, bool reindex);
    QCoro::Task<> runIndexingLoop(IndexingTask task);
    QCoro::Task<bool> pause(std::chrono::milliseconds duration, CancelToken cancel);
    QCoro::Task<bool> embedRecordingOnce(const QString &recordingID);
    // `requestedByUser` false: a request of the embedding path itself, which
    // is not repeated for a while after a failure.
    void startAssetDownload(bool requestedByUser);
    QCoro::Task<> runAssetDownload();

    DatabaseManager *m_databaseManager;
    std::shared_ptr<ContextualEmbedding> m_model;
    QThreadPool m_workers; // language recognition, embedding, similarity scans
    SegmentCache m_cache;

    bool m_isIndexing = false; // a loop runs (the current task's)
    bool m_isIndexingPublished = false;
    qint64 m_indexProcessed = 0;
    qint64 m_indexTotal = 0;
    std::optional<IndexingTask> m_task;
    quint64 m_nextTaskNumber = 1;
    // Recordings being embedded; a second request sets the flag so the pass
    // runs again, and waits on the future.
    struct InProgress
    {
        bool again = false;
        std::shared_ptr<QPromise<bool>> done;
    };
    QHash<QString, InProgress> m_inProgress;

    AssetStatus m_russianAssetStatus = AssetStatus::Available;
    AssetStatus m_englishAssetStatus = AssetStatus::Available;
    double m_assetDownloadProgress = 0;
    bool m_assetDownloadRunning = false;
    QDateTime m_lastAutomaticDownloadFailure;
    bool m_automaticDownload = false;
    QSet<QString> m_scriptsWaiting; // requested through requestAssets
};

} // namespace quelton
