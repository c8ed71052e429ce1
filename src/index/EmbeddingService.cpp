#include "index/EmbeddingService.h"

#include "core/ProcessHeap.h"
#include "index/IndexErrors.h"
#include "index/SemanticChunk.h"
#include "platform/text/LanguageRecognizer.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace quelton {

namespace {

const QString kContextualModelVersion = QStringLiteral("NLContextualEmbedding_v0");
const QString kHybridModelVersion = QStringLiteral("NLEmbedding_Hybrid_v1");
constexpr size_t kContextualDimension = 512;

} // namespace

EmbeddingService::EmbeddingService(DatabaseManager *databaseManager, QObject *parent)
    : EmbeddingService(databaseManager, ContextualEmbedding::defaultModel(), parent)
{}

EmbeddingService::EmbeddingService(DatabaseManager *databaseManager,
                                   std::shared_ptr<ContextualEmbedding> model, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_model(std::move(model))
{
    // One text at a time goes through the encoder (it uses its own threads);
    // a second worker keeps a query's scan from waiting behind a long
    // recording.
    m_workers.setMaxThreadCount(2);
    m_workers.setObjectName(QStringLiteral("com.quelt.embedding"));
    refreshAssetStatus();
}

EmbeddingService::~EmbeddingService()
{
    if (m_task)
        m_task->cancel.cancel();
    m_workers.waitForDone();
}

double EmbeddingService::progress() const
{
    return m_indexTotal < 1 ? 0.0 : double(m_indexProcessed) / double(m_indexTotal);
}

void EmbeddingService::appendCachedSegments(std::vector<CachedSemanticSegment> entries)
{
    m_cache.append(std::move(entries));
}

QCoro::Task<bool> EmbeddingService::processRecording(QString recordingID)
{
    if (m_inProgress.contains(recordingID)) {
        InProgress &running = m_inProgress[recordingID];
        running.again = true;
        QFuture<bool> done = running.done->future();
        const bool result = co_await done;
        co_return result;
    }
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    m_inProgress.insert(recordingID, InProgress{false, done});
    QPointer<EmbeddingService> self = this;
    bool embedded = false;
    for (;;) {
        embedded = co_await embedRecordingOnce(recordingID);
        if (!self)
            break;
        auto it = m_inProgress.find(recordingID);
        if (it == m_inProgress.end() || !it->again) {
            m_inProgress.remove(recordingID);
            break;
        }
        it->again = false;
    }
    done->addResult(embedded);
    done->finish();
    co_return embedded;
}

QCoro::Task<bool> EmbeddingService::embedRecordingOnce(const QString &recordingID)
{
    QPointer<EmbeddingService> self = this;
    const auto failed = [&recordingID](const QString &error) {
        debugLog(QStringLiteral("❌ Failed to process recording %1: %2").arg(recordingID, error));
    };
    QList<Transcript> rows;
    try {
        QFuture<QList<Transcript>> read = m_databaseManager->fetchTranscripts(recordingID);
        rows = co_await read;
    } catch (...) {
        failed(describeIndexError(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;

    const QList<SemanticChunk> chunks = chunkTranscripts(rows);
    if (!rows.isEmpty())
        debugLog(QStringLiteral("🧠 Embedding started for recording %1 (%2 transcript rows)")
                     .arg(recordingID)
                     .arg(rows.size()));
    std::shared_ptr<ContextualEmbedding> model = m_model;
    QFuture<Embedded> embedding = QtConcurrent::run(&m_workers, [model, chunks] {
        // The encoder's activations for the chunk's texts are freed by the end.
        const auto release = qScopeGuard(&ProcessHeap::releaseFreePages);
        Embedded out;
        for (const SemanticChunk &chunk : chunks) {
            const std::optional<QString> language = LanguageRecognizer::dominantLanguage(chunk.text);
            if (!language)
                continue; // no language, no segment
            ContextualEmbedding::Result result =
                model->embed(chunk.text, *language, ContextualEmbedding::Purpose::Passage);
            out.assetsMissing = out.assetsMissing || result.assetsMissing;
            std::vector<double> vector = std::move(result.vector).value_or(std::vector<double>());
            const QString version =
                vector.size() == kContextualDimension ? kContextualModelVersion : kHybridModelVersion;
            out.segments.append(NewSemanticSegment{chunk.startTime, chunk.endTime, chunk.text,
                                                   std::move(vector), version, *language,
                                                   QStringLiteral("audio")});
        }
        return out;
    });
    const Embedded embedded = co_await embedding;
    if (!self)
        co_return false;
    if (embedded.assetsMissing)
        startAssetDownload(false);

    QList<qint64> ids;
    try {
        QFuture<QList<qint64>> write =
            m_databaseManager->replaceAudioSegments(recordingID, embedded.segments);
        ids = co_await write;
    } catch (...) {
        // A recording without transcript rows is not reported (it is met
        // again by the next pass).
        if (!rows.isEmpty())
            failed(describeIndexError(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return false;
    if (!rows.isEmpty())
        debugLog(QStringLiteral("🧠 Embedding finished for recording %1: generated %2 semantic segments.")
                     .arg(recordingID)
                     .arg(chunks.size()));

    m_cache.removeIf([&](const CachedSemanticSegment &entry) {
        return entry.recordingID == recordingID && entry.sourceType == QLatin1String("audio");
    });
    std::vector<CachedSemanticSegment> entries;
    entries.reserve(size_t(ids.size()));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const NewSemanticSegment &segment = embedded.segments[i];
        entries.push_back(CachedSemanticSegment{ids[i], recordingID, segment.startTime, segment.embedding,
                                                QString(), segment.language, segment.sourceType});
    }
    appendCachedSegments(std::move(entries));
    co_return true;
}

QCoro::Task<std::optional<QList<OCRObservation>>>
EmbeddingService::saveOCRSegments(QString recordingID, QList<OCRObservation> runs)
{
    QPointer<EmbeddingService> self = this;
    OCRIndexWrite written;
    try {
        QFuture<OCRIndexWrite> write = m_databaseManager->replaceOCRIndex(recordingID, runs);
        written = co_await write;
    } catch (...) {
        printLine(QStringLiteral("❌ Failed to save OCR segment: ") +
                  describeIndexError(std::current_exception()));
        co_return std::nullopt;
    }
    if (self) {
        m_cache.removeIf([&](const CachedSemanticSegment &entry) {
            return entry.recordingID == recordingID && entry.sourceType == QLatin1String("ocr");
        });
        appendCachedSegments(
            std::vector<CachedSemanticSegment>(written.segments.begin(), written.segments.end()));
    }
    co_return written.observations;
}

QCoro::Task<> EmbeddingService::loadEmbeddingCache()
{
    QPointer<EmbeddingService> self = this;
    try {
        QFuture<QList<CachedSemanticSegment>> load = m_databaseManager->fetchAllSemanticSegments();
        QList<CachedSemanticSegment> rows = co_await load;
        if (!self)
            co_return;
        m_cache.replaceAll(std::vector<CachedSemanticSegment>(std::make_move_iterator(rows.begin()),
                                                              std::make_move_iterator(rows.end())));
        printLine(QStringLiteral("🧠 Loaded %1 semantic segments into memory.").arg(m_cache.size()));
    } catch (...) {
        printLine(QStringLiteral("❌ Failed to load embedding cache: ") +
                  describeIndexError(std::current_exception()));
    }
}

void EmbeddingService::removeCachedOCRSegments()
{
    m_cache.removeSourceType(QStringLiteral("ocr"));
}

void EmbeddingService::removeCachedAudioSegments()
{
    m_cache.removeSourceType(QStringLiteral("audio"));
}

void EmbeddingService::removeCachedSegments(const QSet<QString> &recordingIDs)
{
    m_cache.removeRecordings(recordingIDs);
}

void EmbeddingService::clearCachedSegments()
{
    m_cache.clear();
}

} // namespace quelton
