#include "index/HybridRanking.h"

#include "index/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quelton::HybridRanking {

namespace {

constexpr double kDuplicateDistanceSeconds = 5.0;
constexpr qint64 kPoolFactor = 5;

} // namespace

QList<RawMatch> semanticCandidates(const SegmentCache::Snapshot &cache, std::span<const double> query,
                                   double threshold)
{
    QList<RawMatch> candidates;
    if (query.empty())
        return candidates;
    for (const auto &block : cache) {
        for (const CachedSemanticSegment &entry : *block) {
            if (entry.vector.size() != query.size())
                continue;
            const double similarity = vectormath::dot(query, entry.vector.values());
            if (!(similarity >= threshold))
                continue;
            candidates.append(RawMatch{entry.id, entry.recordingID, entry.startTime, similarity, QString(),
                                       MatchType::Semantic, segmentSourceType(entry.sourceType)});
        }
    }
    return candidates;
}

QList<RawMatch> mergeAndPool(const QList<RawMatch> &exact, const QList<RawMatch> &semantic, int limit)
{
    QList<RawMatch> matches = exact;
    // Start times of the matches taken so far, per recording.
    QHash<QString, std::multiset<double>> taken;
    for (const RawMatch &match : exact)
        taken[match.recordingID].insert(match.startTime);
    for (const RawMatch &candidate : semantic) {
        std::multiset<double> &starts = taken[candidate.recordingID];
        // The nearest taken start on either side decides.
        const auto above = starts.lower_bound(candidate.startTime);
        const bool nearAbove =
            above != starts.end() && std::abs(*above - candidate.startTime) < kDuplicateDistanceSeconds;
        const bool nearBelow = above != starts.begin() &&
                               std::abs(*std::prev(above) - candidate.startTime) < kDuplicateDistanceSeconds;
        if (nearAbove || nearBelow)
            continue;
        starts.insert(candidate.startTime);
        matches.append(candidate);
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const RawMatch &a, const RawMatch &b) { return a.score > b.score; });
    const qint64 pool = std::max<qint64>(0, qint64(limit) * kPoolFactor);
    if (matches.size() > pool)
        matches.resize(pool);
    return matches;
}

QList<SearchResult> finish(const QList<RawMatch> &pool, const QHash<QString, QDateTime> &recordingStarts,
                           bool sortByRelevance, int limit)
{
    QList<SearchResult> results;
    for (const RawMatch &match : pool) {
        const auto start = recordingStarts.constFind(match.recordingID);
        if (start == recordingStarts.constEnd())
            continue;
        const QDateTime absolute = start->addMSecs(qint64(std::llround(match.startTime * 1000.0)));
        results.append(SearchResult{match.id, match.recordingID, match.startTime, match.score, match.text,
                                    absolute, match.matchType, match.sourceType});
    }
    if (sortByRelevance) {
        std::stable_sort(results.begin(), results.end(),
                         [](const SearchResult &a, const SearchResult &b) { return a.score > b.score; });
    } else {
        std::stable_sort(results.begin(), results.end(), [](const SearchResult &a, const SearchResult &b) {
            return a.absoluteTime > b.absoluteTime;
        });
    }
    if (results.size() > std::max(0, limit))
        results.resize(std::max(0, limit));
    return results;
}

int countWords(const QString &text)
{
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

} // namespace quelton::HybridRanking
