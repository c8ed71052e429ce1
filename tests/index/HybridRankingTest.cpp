#include "index/HybridRanking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quelton;

namespace {

RawMatch exact(qint64 id, const char *recording, double start)
{
    return RawMatch{id,
                    QString::fromUtf8(recording),
                    start,
                    1.0,
                    QStringLiteral("t"),
                    MatchType::Exact,
                    SegmentSourceType::Audio};
}

RawMatch semantic(qint64 id, const char *recording, double start, double score)
{
    return RawMatch{id,
                    QString::fromUtf8(recording),
                    start,
                    score,
                    QStringLiteral("t"),
                    MatchType::Semantic,
                    SegmentSourceType::Audio};
}

QList<qint64> ids(const QList<RawMatch> &matches)
{
    QList<qint64> result;
    for (const RawMatch &m : matches)
        result.append(m.id);
    return result;
}

CachedSemanticSegment entry(qint64 id, std::vector<double> vector, const char *source = "audio")
{
    CachedSemanticSegment e;
    e.id = id;
    e.recordingID = QStringLiteral("R");
    e.startTime = double(id);
    e.vector = vector;
    e.sourceType = QString::fromUtf8(source);
    return e;
}

} // namespace

TEST(HybridRankingTest, DuplicatesWithinFiveSecondsOfATakenMatchAreDropped)
{
    struct Case
    {
        const char *name;
        QList<RawMatch> exact;
        QList<RawMatch> semantic;
        QList<qint64> expected;
    };
    const Case cases[] = {
        {"4.9 s from an exact hit is dropped", {exact(1, "A", 10)}, {semantic(2, "A", 14.9, 0.9)}, {1}},
        {"5.0 s away stays", {exact(1, "A", 10)}, {semantic(2, "A", 15.0, 0.9)}, {1, 2}},
        {"before the hit counts too", {exact(1, "A", 10)}, {semantic(2, "A", 5.1, 0.9)}, {1}},
        {"another recording stays", {exact(1, "A", 10)}, {semantic(2, "B", 10, 0.9)}, {1, 2}},
        {"the first of two close candidates stays, whatever the scores",
         {},
         {semantic(2, "A", 20, 0.6), semantic(3, "A", 23, 0.95)},
         {2}},
        {"equal scores keep exact first", {exact(1, "A", 100)}, {semantic(2, "B", 0, 1.0)}, {1, 2}},
        {"sorted by score", {}, {semantic(2, "A", 0, 0.6), semantic(3, "A", 50, 0.8)}, {3, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(HybridRanking::mergeAndPool(c.exact, c.semantic, 10)), c.expected) << c.name;

    // The pool keeps 5 × limit matches.
    QList<RawMatch> many;
    for (int i = 0; i < 30; ++i)
        many.append(semantic(i, "A", i * 10.0, 0.5 + i / 100.0));
    const auto pool = HybridRanking::mergeAndPool({}, many, 2);
    ASSERT_EQ(pool.size(), 10);
    EXPECT_EQ(pool.first().id, 29);
    EXPECT_TRUE(HybridRanking::mergeAndPool({exact(1, "A", 0)}, {}, 0).isEmpty());
}

TEST(HybridRankingTest, ResultsLeaveOutUnknownRecordingsAndSortByTimeOrScore)
{
    const QDateTime early = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime late = early.addSecs(3600);
    // The exact pass ordered by offset: A at 100 s comes before B at 5 s,
    // but B's recording started an hour later.
    const QList<RawMatch> pool{exact(1, "A", 100), exact(2, "B", 5), exact(3, "gone", 0),
                               semantic(4, "A", 30, 0.7)};
    const QHash<QString, QDateTime> starts{{QStringLiteral("A"), early}, {QStringLiteral("B"), late}};

    const auto byTime = HybridRanking::finish(pool, starts, false, 10);
    ASSERT_EQ(byTime.size(), 3);
    EXPECT_EQ(byTime[0].id, 2);
    EXPECT_EQ(byTime[0].absoluteTime, late.addSecs(5));
    EXPECT_EQ(byTime[1].id, 1);
    EXPECT_EQ(byTime[2].id, 4);

    const auto byScore = HybridRanking::finish(pool, starts, true, 2);
    ASSERT_EQ(byScore.size(), 2);
    EXPECT_EQ(byScore[0].id, 1); // equal scores keep pool order
    EXPECT_EQ(byScore[1].id, 2);
    EXPECT_TRUE(HybridRanking::finish(pool, starts, true, 0).isEmpty());
}

TEST(HybridRankingTest, SemanticCandidatesNeedTheQueryLengthAndHalfSimilarity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SegmentCache cache;
    cache.append({entry(1, {1.0, 0.0}), entry(2, {0.6, 0.8}), entry(3, {0.0, 1.0}), entry(4, {1.0, 0.0, 0.0}),
                  entry(5, {}, "ocr"), entry(6, {nan, 0.0}), entry(7, {0.5, 0.0})});
    cache.append({entry(8, {0.8, 0.6})});
    const std::vector<double> query{1.0, 0.0};
    const auto candidates = HybridRanking::semanticCandidates(cache.snapshot(), query);
    EXPECT_EQ(ids(candidates), (QList<qint64>{1, 2, 7, 8}));
    EXPECT_DOUBLE_EQ(candidates[1].score, 0.6);
    EXPECT_EQ(candidates[0].matchType, MatchType::Semantic);
    EXPECT_TRUE(HybridRanking::semanticCandidates(cache.snapshot(), {}).isEmpty());

    // Removing keeps the order of the rest, across blocks.
    cache.removeIf([](const CachedSemanticSegment &e) { return e.id % 2 == 0; });
    QList<qint64> left;
    for (const auto &e : cache.entries())
        left.append(e.id);
    EXPECT_EQ(left, (QList<qint64>{1, 3, 5, 7}));
    EXPECT_EQ(cache.size(), 4u);
    cache.removeSourceType(QStringLiteral("ocr"));
    EXPECT_EQ(cache.size(), 3u);
}

TEST(HybridRankingTest, WordsAreSeparatedBySpacesOnly)
{
    EXPECT_EQ(HybridRanking::countWords(QStringLiteral("  one two  three ")), 3);
    EXPECT_EQ(HybridRanking::countWords(QStringLiteral("one\ntwo")), 1);
    EXPECT_EQ(HybridRanking::countWords(QString()), 0);
}
