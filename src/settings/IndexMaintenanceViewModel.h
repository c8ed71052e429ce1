#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace quelton {

class EmbeddingService;
class OCRIndexService;
class RecordingManager;

// State and rules of the recording tab's "Search & AI" and "Advanced"
// sections: the search model's status per script with its download, the
// audio re-index, the transcript catch-up's progress, and the two index jobs
// (search embeddings, screen text) with their resume, stop and full
// re-index. Every job runs in its service; this only starts them and shows
// what the services publish, so a job goes on when the window closes.
//
// Threads: the GUI thread.
class IndexMaintenanceViewModel : public QObject
{
    Q_OBJECT
public:
    // One script's search model: "Russian Model" or "English Model".
    enum class Script
    {
        Cyrillic,
        Latin
    };
    struct AssetRow
    {
        QString title;
        QString statusText; // "Available", "Missing", "Downloading...", "Error"
        QString color;      // the badge's colour
        bool showsDownload = false;
    };
    // One index job's block.
    struct IndexBlock
    {
        bool isIndexing = false;
        qint64 processed = 0;
        qint64 total = 0;
        double progress = 0;
        qint64 remaining() const { return total > processed ? total - processed : 0; }
        QString countsText() const; // "12 / 40"
    };

    IndexMaintenanceViewModel(RecordingManager *recordingEngine, EmbeddingService *embeddingService,
                              OCRIndexService *ocrIndexService, QObject *parent = nullptr);

    // Search & AI.
    AssetRow assetRow(Script script) const;
    void requestAssets(Script script);

    // Advanced.
    bool isReindexing() const;
    double reindexingProgress() const;
    QString reindexingPercentText() const; // "50%"
    // Null unless the last audio re-index started here failed.
    QString reindexFailure() const { return m_reindexFailure; }
    bool isCatchingUp() const;
    QString catchupCountsText() const;
    int catchupBarTotal() const; // at least 1
    int catchupProcessed() const;
    // The audio re-index and the two embedding buttons wait while recording
    // or catching up; the screen-text buttons never do.
    bool canStartAudioJobs() const;

    IndexBlock embeddingBlock() const;
    IndexBlock screenTextBlock() const;
    static QString resumeEmbeddingText(qint64 remaining);  // "Resume indexing (28 left)"
    static QString resumeScreenTextText(qint64 remaining); // "Resume OCR indexing (28 left)"
    static QString reindexConfirmationMessage();
    static QString screenTextReindexConfirmationMessage();

    // The section came on screen: both services count again.
    void sectionShown();
    // Run after their confirmation.
    void reindexAllAudio();
    void fullReindexScreenText();
    void resumeEmbedding();
    void stopEmbedding();
    void fullReindexEmbedding();
    void resumeScreenText();
    void stopScreenText();

signals:
    void changed();

private:
    QCoro::Task<void> runReindexAllAudio();
    QCoro::Task<void> refreshCounts();

    RecordingManager *m_recordingEngine;
    EmbeddingService *m_embeddingService;
    OCRIndexService *m_ocrIndexService;
    QString m_reindexFailure;
};

} // namespace quelton
