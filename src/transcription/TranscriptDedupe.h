#pragma once

#include "store/Transcript.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quelton {

// Finding microphone rows that repeat the system audio's transcript: both
// transcripts are cut into time buckets of words, and a microphone bucket
// whose words are (nearly) those of a reference bucket at most two buckets
// away is a duplicate. Pure; any thread.
namespace TranscriptDedupe {

using Buckets = QMap<int, QStringList>;
using WordCounts = QMap<QString, int>;

// A bucket whose best similarity reaches this is a duplicate.
inline constexpr double kDuplicateThreshold = 0.3;
// Bucket length when the caller gives none.
inline constexpr double kDefaultBucketSeconds = 5.0;

// Lower-case words of letters, marks and numbers.
QStringList tokenizeForDedupe(const QString &text);
// Words of each row appended to bucket floor(startOffset / w), w >= 0.1.
Buckets bucketTokensByWindow(const QList<Transcript> &rows, double bucketSeconds);
// 0..1: how far the words of a new bucket repeat those of a reference bucket.
double bucketSimilarity(const QStringList &newWords, const QStringList &referenceWords);
WordCounts wordCounts(const QStringList &words);
int multisetUnionSize(const WordCounts &a, const WordCounts &b);
// Words of `a` found in `b`, exactly or (once per word) by a small edit
// distance.
int countFuzzyMatches(const WordCounts &a, const WordCounts &b);
// Edit distance in user-perceived characters.
int levenshteinDistance(const QString &a, const QString &b);

// The indices of the new buckets that repeat the reference.
QSet<int> duplicateBuckets(const QList<Transcript> &rows, const QList<Transcript> &reference,
                           double bucketSeconds);
// The rows outside every duplicate bucket, in their order (`rows` unchanged
// when the reference is empty or nothing repeats).
QList<Transcript> dropDuplicates(const QList<Transcript> &rows, const QList<Transcript> &reference,
                                 std::optional<double> bucketSeconds);

} // namespace TranscriptDedupe

} // namespace quelton
