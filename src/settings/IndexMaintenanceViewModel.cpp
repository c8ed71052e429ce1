#include "settings/IndexMaintenanceViewModel.h"

#include "index/EmbeddingService.h"
#include "index/OCRIndexService.h"
#include "recording/RecordingManager.h"

#include <QPointer>

namespace quelton {

namespace {

using AssetStatus = EmbeddingService::AssetStatus;

} // namespace

QString IndexMaintenanceViewModel::IndexBlock::countsText() const
{
    return QString::number(processed) + QStringLiteral(" / ") + QString::number(total);
}

IndexMaintenanceViewModel::IndexMaintenanceViewModel(RecordingManager *recordingEngine,
                                                     EmbeddingService *embeddingService,
                                                     OCRIndexService *ocrIndexService, QObject *parent)
    : QObject(parent), m_recordingEngine(recordingEngine), m_embeddingService(embeddingService),
      m_ocrIndexService(ocrIndexService)
{
    const auto notify = [this] { emit changed(); };
    connect(recordingEngine, &RecordingManager::isRecordingChanged, this, notify);
    connect(recordingEngine, &RecordingManager::isReindexingChanged, this, notify);
    connect(recordingEngine, &RecordingManager::reindexingProgressChanged, this, notify);
    connect(recordingEngine, &RecordingManager::isCatchingUpTranscriptsChanged, this, notify);
    connect(recordingEngine, &RecordingManager::transcriptCatchupProcessedChanged, this, notify);
    connect(recordingEngine, &RecordingManager::transcriptCatchupTotalChanged, this, notify);
    if (embeddingService) {
        connect(embeddingService, &EmbeddingService::isIndexingPublishedChanged, this, notify);
        connect(embeddingService, &EmbeddingService::indexProcessedChanged, this, notify);
        connect(embeddingService, &EmbeddingService::indexTotalChanged, this, notify);
        connect(embeddingService, &EmbeddingService::progressChanged, this, notify);
        connect(embeddingService, &EmbeddingService::russianAssetStatusChanged, this, notify);
        connect(embeddingService, &EmbeddingService::englishAssetStatusChanged, this, notify);
    }
    if (ocrIndexService) {
        connect(ocrIndexService, &OCRIndexService::isIndexingPublishedChanged, this, notify);
        connect(ocrIndexService, &OCRIndexService::indexProcessedChanged, this, notify);
        connect(ocrIndexService, &OCRIndexService::indexTotalChanged, this, notify);
        connect(ocrIndexService, &OCRIndexService::progressChanged, this, notify);
    }
}

IndexMaintenanceViewModel::AssetRow IndexMaintenanceViewModel::assetRow(Script script) const
{
    AssetRow row;
    row.title =
        script == Script::Cyrillic ? QStringLiteral("Russian Model") : QStringLiteral("English Model");
    if (!m_embeddingService)
        return row;
    const AssetStatus status = script == Script::Cyrillic ? m_embeddingService->russianAssetStatus()
                                                          : m_embeddingService->englishAssetStatus();
    switch (status) {
    case AssetStatus::Available:
        row.statusText = QStringLiteral("Available");
        row.color = QStringLiteral("#34c759");
        break;
    case AssetStatus::Missing:
        row.statusText = QStringLiteral("Missing");
        row.color = QStringLiteral("#ff9500");
        row.showsDownload = true;
        break;
    case AssetStatus::Downloading:
        row.statusText = QStringLiteral("Downloading...");
        row.color = QStringLiteral("#0a84ff");
        break;
    case AssetStatus::Error:
        row.statusText = QStringLiteral("Error");
        row.color = QStringLiteral("#ff3b30");
        row.showsDownload = true;
        break;
    }
    return row;
}

void IndexMaintenanceViewModel::requestAssets(Script script)
{
    if (!m_embeddingService)
        return;
    if (script == Script::Cyrillic)
        m_embeddingService->requestRussianAssets();
    else
        m_embeddingService->requestEnglishAssets();
}

bool IndexMaintenanceViewModel::isReindexing() const
{
    return m_recordingEngine->isReindexing();
}

double IndexMaintenanceViewModel::reindexingProgress() const
{
    return m_recordingEngine->reindexingProgress();
}

QString IndexMaintenanceViewModel::reindexingPercentText() const
{
    return QString::number(int(reindexingProgress() * 100)) + u'%';
}

bool IndexMaintenanceViewModel::isCatchingUp() const
{
    return m_recordingEngine->isCatchingUpTranscripts();
}

QString IndexMaintenanceViewModel::catchupCountsText() const
{
    return QString::number(m_recordingEngine->transcriptCatchupProcessed()) + QStringLiteral(" / ") +
           QString::number(m_recordingEngine->transcriptCatchupTotal());
}

int IndexMaintenanceViewModel::catchupBarTotal() const
{
    return std::max(1, m_recordingEngine->transcriptCatchupTotal());
}

int IndexMaintenanceViewModel::catchupProcessed() const
{
    return m_recordingEngine->transcriptCatchupProcessed();
}

bool IndexMaintenanceViewModel::canStartAudioJobs() const
{
    return !m_recordingEngine->isRecording() && !m_recordingEngine->isCatchingUpTranscripts();
}

IndexMaintenanceViewModel::IndexBlock IndexMaintenanceViewModel::embeddingBlock() const
{
    if (!m_embeddingService)
        return {};
    return {m_embeddingService->isIndexingPublished(), m_embeddingService->indexProcessed(),
            m_embeddingService->indexTotal(), m_embeddingService->progress()};
}

IndexMaintenanceViewModel::IndexBlock IndexMaintenanceViewModel::screenTextBlock() const
{
    if (!m_ocrIndexService)
        return {};
    return {m_ocrIndexService->isIndexingPublished(), m_ocrIndexService->indexProcessed(),
            m_ocrIndexService->indexTotal(), m_ocrIndexService->progress()};
}

QString IndexMaintenanceViewModel::resumeEmbeddingText(qint64 remaining)
{
    return QStringLiteral("Resume indexing (") + QString::number(remaining) + QStringLiteral(" left)");
}

QString IndexMaintenanceViewModel::resumeScreenTextText(qint64 remaining)
{
    return QStringLiteral("Resume OCR indexing (") + QString::number(remaining) + QStringLiteral(" left)");
}

QString IndexMaintenanceViewModel::reindexConfirmationMessage()
{
    return QStringLiteral(
        "Every audio recording is transcribed again with the current settings; each "
        "recording's transcript is replaced when its new one is ready. This may take a while.");
}

QString IndexMaintenanceViewModel::screenTextReindexConfirmationMessage()
{
    return QStringLiteral("All recognised screen text is deleted and every screen recording is read again. "
                          "Search by screen text is incomplete until that has finished.");
}

void IndexMaintenanceViewModel::sectionShown()
{
    refreshCounts();
}

QCoro::Task<void> IndexMaintenanceViewModel::refreshCounts()
{
    QPointer<EmbeddingService> embeddings(m_embeddingService);
    QPointer<OCRIndexService> screenText(m_ocrIndexService);
    if (embeddings)
        co_await embeddings->refreshProgress();
    if (screenText)
        co_await screenText->refreshProgress();
}

void IndexMaintenanceViewModel::reindexAllAudio()
{
    if (!canStartAudioJobs() || isReindexing())
        return;
    runReindexAllAudio();
}

QCoro::Task<void> IndexMaintenanceViewModel::runReindexAllAudio()
{
    QPointer<IndexMaintenanceViewModel> self(this);
    QPointer<RecordingManager> engine(m_recordingEngine);
    m_reindexFailure.clear();
    emit changed();
    co_await engine->reindexAllAudio();
    if (!self || !engine)
        co_return;
    const QString failure = engine->reindexFailure();
    m_reindexFailure = failure.isEmpty() ? QString() : QStringLiteral("Re-indexing failed: ") + failure;
    emit changed();
}

void IndexMaintenanceViewModel::fullReindexScreenText()
{
    if (m_ocrIndexService)
        m_ocrIndexService->resetAndReindex();
}

void IndexMaintenanceViewModel::resumeEmbedding()
{
    if (m_embeddingService && canStartAudioJobs())
        m_embeddingService->startIndexing();
}

void IndexMaintenanceViewModel::stopEmbedding()
{
    if (m_embeddingService)
        m_embeddingService->stopIndexing();
}

void IndexMaintenanceViewModel::fullReindexEmbedding()
{
    if (m_embeddingService && canStartAudioJobs())
        m_embeddingService->reindexAll();
}

void IndexMaintenanceViewModel::resumeScreenText()
{
    if (m_ocrIndexService)
        m_ocrIndexService->startIndexing();
}

void IndexMaintenanceViewModel::stopScreenText()
{
    if (m_ocrIndexService)
        m_ocrIndexService->stopIndexing();
}

} // namespace quelton
