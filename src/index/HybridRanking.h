#pragma once

#include "index/SearchResult.h"
#include "index/SegmentCache.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <span>

namespace quelton::HybridRanking {

// Cache entries whose vector has as many values as `query` (and is not
// empty) and whose dot product with it is at least `threshold` (NaN fails),
// in cache order, as semantic matches without their text yet.
QList<RawMatch> semanticCandidates(const SegmentCache::Snapshot &cache, std::span<const double> query,
                                   double threshold = 0.5);

// The exact hits, then each semantic candidate in order unless a match
// already taken has the same recording and starts less than 5 seconds away;
// stably sorted by score (highest first) and cut to 5 × limit.
QList<RawMatch> mergeAndPool(const QList<RawMatch> &exact, const QList<RawMatch> &semantic, int limit);

// The pool's matches whose recording start is known, as results sorted
// stably by score (sortByRelevance) or by clock time, latest first, and cut
// to `limit`.
QList<SearchResult> finish(const QList<RawMatch> &pool, const QHash<QString, QDateTime> &recordingStarts,
                           bool sortByRelevance, int limit);

// Words of a text: the pieces between space characters, empty ones left out.
int countWords(const QString &text);

} // namespace quelton::HybridRanking
