// The hybrid search and the context around a hit.
#include "index/EmbeddingService.h"
#include "index/HybridRanking.h"
#include "platform/text/LanguageRecognizer.h"
#include "store/DatabaseManager.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace quelton {

namespace {

constexpr double kSimilarityThreshold = 0.5;
constexpr double kFirstContextRadiusSeconds = 30.0;

struct QueryVector
{
    std::optional<std::vector<double>> vector;
    bool assetsMissing = false;
};

} // namespace

QCoro::Task<QList<SearchResult>> EmbeddingService::search(QString query, int limit, bool sortByRelevance,
                                                          bool includeSemantic)
{
    if (limit <= 0)
        co_return {};
    QPointer<EmbeddingService> self = this;
    // The search works on the cache as it is now; later changes do not
    // affect it.
    const SegmentCache::Snapshot cache = m_cache.snapshot();
    DatabaseManager *db = m_databaseManager;

    QList<RawMatch> exact;
    {
        QFuture<QList<SemanticTextHit>> hits = db->searchSemanticSegmentsByText(query, limit);
        QList<SemanticTextHit> rows;
        try {
            rows = co_await hits;
        } catch (...) {
            rows.clear();
        }
        for (const SemanticTextHit &hit : rows)
            exact.append(RawMatch{hit.id, hit.recordingID, hit.startTime, 1.0, hit.text, MatchType::Exact,
                                  segmentSourceType(hit.sourceType)});
    }
    if (!self)
        co_return {};

    QList<RawMatch> semantic;
    if (includeSemantic) {
        std::shared_ptr<ContextualEmbedding> model = m_model;
        QFuture<QueryVector> embedding = QtConcurrent::run(&m_workers, [model, query] {
            const QString language =
                LanguageRecognizer::dominantLanguage(query).value_or(QStringLiteral("en"));
            ContextualEmbedding::Result result =
                model->embed(query, language, ContextualEmbedding::Purpose::Query);
            return QueryVector{std::move(result.vector), result.assetsMissing};
        });
        const QueryVector q = co_await embedding;
        if (!self)
            co_return {};
        if (q.assetsMissing)
            startAssetDownload(false);
        if (q.vector && !q.vector->empty()) {
            QFuture<QList<RawMatch>> scan = QtConcurrent::run(&m_workers, [cache, vector = *q.vector] {
                return HybridRanking::semanticCandidates(cache, vector, kSimilarityThreshold);
            });
            QList<RawMatch> candidates = co_await scan;
            // The texts of the candidates, in one trip to the database; a
            // segment that is gone by now is left out.
            QList<qint64> ids;
            for (const RawMatch &candidate : candidates)
                ids.append(candidate.id);
            QHash<qint64, QString> texts;
            if (!ids.isEmpty()) {
                QFuture<QHash<qint64, QString>> read = db->fetchSegmentTexts(ids);
                try {
                    texts = co_await read;
                } catch (...) {
                    texts.clear();
                }
            }
            for (RawMatch &candidate : candidates) {
                const auto text = texts.constFind(candidate.id);
                if (text == texts.constEnd())
                    continue;
                candidate.text = *text;
                semantic.append(std::move(candidate));
            }
        }
    }
    if (!self)
        co_return {};

    const QList<RawMatch> pool = HybridRanking::mergeAndPool(exact, semantic, limit);
    QHash<QString, QDateTime> starts;
    for (const RawMatch &match : pool) {
        if (starts.contains(match.recordingID))
            continue;
        QFuture<std::optional<RecordingSegment>> read = db->fetchRecording(match.recordingID);
        try {
            const std::optional<RecordingSegment> recording = co_await read;
            if (recording)
                starts.insert(match.recordingID, recording->startTime);
        } catch (...) {
            // a recording that cannot be read leaves its hits out
        }
        if (!self)
            co_return {};
        // An unknown recording is asked for once only.
        if (!starts.contains(match.recordingID))
            starts.insert(match.recordingID, QDateTime());
    }
    for (auto it = starts.begin(); it != starts.end();) {
        if (it->isValid())
            ++it;
        else
            it = starts.erase(it);
    }
    co_return HybridRanking::finish(pool, starts, sortByRelevance, limit);
}

QCoro::Task<QHash<qint64, QString>> EmbeddingService::expandContext(QList<SearchResult> hits, int targetWords,
                                                                    double maxRadius)
{
    QHash<qint64, QString> contexts;
    if (hits.isEmpty())
        co_return contexts;
    QPointer<EmbeddingService> self = this;
    DatabaseManager *db = m_databaseManager;
    QHash<QString, QList<Transcript>> transcripts; // read once per recording per call

    for (const SearchResult &hit : hits) {
        for (double radius = kFirstContextRadiusSeconds;; radius *= 2) {
            const QDateTime windowStart = hit.absoluteTime.addMSecs(-qint64(radius * 1000));
            const QDateTime windowEnd = hit.absoluteTime.addMSecs(qint64(radius * 1000));
            QList<RecordingSegment> recordings;
            {
                QFuture<QList<RecordingSegment>> read = db->fetchRecordingsInRange(windowStart, windowEnd);
                try {
                    recordings = co_await read;
                } catch (...) {
                    recordings.clear();
                }
            }
            if (!self)
                co_return {};
            struct Line
            {
                QDateTime start;
                QString text;
            };
            QList<Line> lines;
            for (const RecordingSegment &recording : recordings) {
                if (!transcripts.contains(recording.id)) {
                    QFuture<QList<Transcript>> read = db->fetchTranscripts(recording.id);
                    QList<Transcript> rows;
                    try {
                        rows = co_await read;
                    } catch (...) {
                        rows.clear();
                    }
                    if (!self)
                        co_return {};
                    transcripts.insert(recording.id, rows);
                }
                for (const Transcript &row : transcripts.value(recording.id)) {
                    const QDateTime start = recording.startTime.addMSecs(qint64(row.startOffset * 1000));
                    const QDateTime end = recording.startTime.addMSecs(qint64(row.endOffset * 1000));
                    if (end >= windowStart && start <= windowEnd)
                        lines.append(Line{start, row.text});
                }
            }
            std::stable_sort(lines.begin(), lines.end(),
                             [](const Line &a, const Line &b) { return a.start < b.start; });
            QStringList texts;
            for (const Line &line : lines)
                texts.append(line.text);
            const QString joined = texts.join(u' ');
            if (HybridRanking::countWords(joined) >= targetWords || radius >= maxRadius) {
                contexts.insert(hit.id, joined.isEmpty() ? hit.text : joined);
                break;
            }
        }
    }
    co_return contexts;
}

} // namespace quelton
