#include "OCRIndexService.h"

#include "store/DebugLog.h"

#include <QFuture>

namespace quelton {

OCRIndexService::OCRIndexService(DatabaseManager *databaseManager, EmbeddingService *embeddingService,
                                 QString recordingsFolder, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_embeddingService(embeddingService),
      m_recordingsFolder(std::move(recordingsFolder))
{}

QFuture<void> OCRIndexService::startIndexing()
{
    debugLog(QStringLiteral("Screen text: text recognition is not available yet; no screen chunk read"));
    return QtFuture::makeReadyFuture();
}

QFuture<void> OCRIndexService::indexRecording(const QString &recordingID)
{
    debugLog(QStringLiteral("Screen text: text recognition is not available yet; recording ") + recordingID +
             QStringLiteral(" left unread"));
    return QtFuture::makeReadyFuture();
}

} // namespace quelton
