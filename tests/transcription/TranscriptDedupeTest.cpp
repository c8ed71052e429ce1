// Microphone words that repeat the system audio's transcript.
#include "transcription/TranscriptDedupe.h"

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::TranscriptDedupe;

namespace {

QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

Transcript row(double start, const char *text)
{
    Transcript t;
    t.startOffset = start;
    t.endOffset = start + 0.3;
    t.text = QString::fromUtf8(text);
    return t;
}

} // namespace

TEST(TranscriptDedupe, TokenizesLettersMarksAndNumbers)
{
    EXPECT_EQ(tokenizeForDedupe(QStringLiteral("Hello, WORLD! It's 42°C — naïve café")),
              (QStringList{QStringLiteral("hello"), QStringLiteral("world"), QStringLiteral("it"),
                           QStringLiteral("s"), QStringLiteral("42"), QStringLiteral("c"),
                           QStringLiteral("naïve"), QStringLiteral("café")}));
    EXPECT_TRUE(tokenizeForDedupe(QStringLiteral("...!?")).isEmpty());
    EXPECT_EQ(tokenizeForDedupe(QStringLiteral("Привет Мир")),
              (QStringList{QStringLiteral("привет"), QStringLiteral("мир")}));
}

TEST(TranscriptDedupe, NearMatchesDependOnWordLength)
{
    struct Case
    {
        const char *a;
        const char *b;
        int matches;
    };
    const Case cases[] = {
        {"transcription", "transcripton", 1}, // 13 letters, distance 1
        {"horse", "house", 1},                // 5 letters, distance 1
        {"horse", "hoses", 0},                // distance 2 is too far for 4..6 letters
        {"cat", "cut", 0},                    // under 4 letters: exact only
        {"recording", "recordnig", 1},        // 9 letters, distance 2
    };
    for (const Case &c : cases) {
        EXPECT_EQ(countFuzzyMatches(wordCounts(words(c.a)), wordCounts(words(c.b))), c.matches)
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(levenshteinDistance(QStringLiteral("naïve"), QStringLiteral("naive")), 1);
    EXPECT_EQ(levenshteinDistance(QString(), QStringLiteral("abc")), 3);
}

TEST(TranscriptDedupe, ExactMatchesCountUpToTheReferenceCount)
{
    // "yes" three times against twice: 2 matches, and a word found exactly
    // never falls back to a near match once its count is used up.
    EXPECT_EQ(countFuzzyMatches(wordCounts(words("yes yes yes")), wordCounts(words("yes yes"))), 2);
    EXPECT_EQ(multisetUnionSize(wordCounts(words("a a b")), wordCounts(words("a c c"))), 5);
}

TEST(TranscriptDedupe, BucketSimilarity)
{
    EXPECT_DOUBLE_EQ(bucketSimilarity(words("hello world"), words("hello world today")), 1.0);
    EXPECT_DOUBLE_EQ(bucketSimilarity(words("hello world"), words("hello world")), 1.0);
    EXPECT_DOUBLE_EQ(bucketSimilarity({}, words("hello")), 0.0);
    EXPECT_LT(bucketSimilarity(words("completely different words here"), words("nothing alike at all")), 0.3);
    // Joined texts that contain each other almost entirely count as the same.
    EXPECT_GT(bucketSimilarity(words("inter national"), words("international")), 0.8);
}

TEST(TranscriptDedupe, DropsDuplicateBucketsUpToTwoBucketsAway)
{
    const QList<Transcript> reference = {row(0.5, "the weather is sunny"), row(20.0, "meeting at noon")};
    const QList<Transcript> mic = {
        row(1.0, "the weather is sunny"), // bucket 0, same words
        row(11.0, "meeting at noon"),     // bucket 2: reference bucket 4 is two away
        row(30.0, "my own words"),        // bucket 6: nothing alike
        row(36.0, "meeting at noon"),     // bucket 7: three buckets from 4
        row(2.0, "..."),                  // no words, judged by bucket 0
    };
    const QList<Transcript> kept = dropDuplicates(mic, reference, std::nullopt);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].text, QStringLiteral("my own words"));
    EXPECT_DOUBLE_EQ(kept[1].startOffset, 36.0);

    EXPECT_EQ(dropDuplicates(mic, {}, std::nullopt).size(), mic.size());
}
