#include "EmbeddingService.h"

#include "store/DebugLog.h"

#include <QFuture>

namespace quelton {

EmbeddingService::EmbeddingService(DatabaseManager *databaseManager, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager)
{}

QCoro::Task<> EmbeddingService::loadEmbeddingCache()
{
    debugLog(QStringLiteral(
        "Semantic index: embeddings are not available yet in this build; search cache left empty"));
    co_return;
}

QFuture<void> EmbeddingService::startIndexing()
{
    debugLog(QStringLiteral("Semantic index: embedding is not available yet; no recording indexed"));
    return QtFuture::makeReadyFuture();
}

QCoro::Task<> EmbeddingService::processRecording(QString recordingID)
{
    debugLog(QStringLiteral("Semantic index: embedding is not available yet; recording ") + recordingID +
             QStringLiteral(" left unindexed"));
    co_return;
}

} // namespace quelton
