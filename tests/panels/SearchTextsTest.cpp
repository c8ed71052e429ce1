// Excerpts, badges and scores of search result rows, citation links of an
// Ask AI answer, and the timeline's date label.
#include "timeline/TimelineDateFormat.h"
#include "timeline/panels/CitationLinks.h"
#include "timeline/panels/SearchResultText.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace quelton;
using searchresulttext::makeSnippet;
using Piece = citationlinks::Piece;

namespace {

QString numbered(int count, int from = 0)
{
    QStringList words;
    for (int i = from; i < from + count; ++i)
        words << QStringLiteral("w%1").arg(i);
    return words.join(u' ');
}

const QString E(QChar(0x2026));

} // namespace

TEST(SearchTexts, SnippetWindowAroundTheFirstMatch)
{
    struct Case
    {
        QString text;
        QString query;
        QString expected;
    };
    const QString twenty = numbered(20);
    const Case cases[] = {
        {numbered(40), QString(), numbered(40)},
        {numbered(41), QString(), numbered(40) + E},
        {twenty, QStringLiteral("nothing"), twenty},
        {twenty, QStringLiteral("  W2 "), numbered(8) + E},        // word 2: start −3
        {twenty, QStringLiteral("w5"), numbered(11) + E},          // word 5: start 0
        {numbered(12), QStringLiteral("w10"), E + numbered(7, 5)}, // near the end
        {QStringLiteral("foobar baz"), QStringLiteral("bar"), QStringLiteral("foobar baz")},
        {QStringLiteral("a\nb  c"), QStringLiteral("b"), QStringLiteral("a b c")},
        {QStringLiteral("x y x z"), QStringLiteral("x"), QStringLiteral("x y x z")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(makeSnippet(c.text, c.query), c.expected)
            << c.text.toStdString() << " / " << c.query.toStdString();

    // 35 query words at word 10 of 50: cut to 40 words, no trailing mark.
    const QString fifty = numbered(50);
    EXPECT_EQ(makeSnippet(fifty, numbered(35, 10)), E + numbered(40, 5));
    // The unchanged fallback keeps its line breaks.
    EXPECT_EQ(makeSnippet(QStringLiteral("one\ntwo"), QString()), QStringLiteral("one\ntwo"));
}

TEST(SearchTexts, HeadlineBadgeAndScore)
{
    SearchResult hit;
    hit.matchType = MatchType::Semantic;
    hit.sourceType = SegmentSourceType::Ocr;
    EXPECT_EQ(searchresulttext::headline(hit, QStringLiteral("x"), QStringLiteral("Today, 10:00:00")),
              QStringLiteral("Match at Today, 10:00:00"));
    EXPECT_EQ(searchresulttext::badgeText(hit), QStringLiteral("SCREEN: MEANING"));
    for (auto [score, text] : {std::pair{0.5, "50%"}, {0.8765, "87%"}, {0.57, "56%"}}) {
        hit.score = score;
        EXPECT_EQ(searchresulttext::scoreText(hit), QString::fromLatin1(text)) << score;
    }
    hit.matchType = MatchType::Exact;
    hit.sourceType = SegmentSourceType::Audio;
    EXPECT_EQ(searchresulttext::badgeText(hit), QStringLiteral("AUDIO: EXACT"));
    EXPECT_TRUE(searchresulttext::scoreText(hit).isEmpty());
}

TEST(CitationLinks, OnlyNumbersOfTheAnswersCitationsBecomeLinks)
{
    using L = QList<Piece>;
    EXPECT_EQ(citationlinks::pieces(QStringLiteral("See [2] and [3]."), false, 3),
              (L{{QStringLiteral("See "), std::nullopt},
                 {QStringLiteral("[2]"), 2},
                 {QStringLiteral(" and "), std::nullopt},
                 {QStringLiteral("[3]"), 3},
                 {QStringLiteral("."), std::nullopt}}));
    // While the answer grows it is plain text.
    EXPECT_EQ(citationlinks::pieces(QStringLiteral("See [2]."), true, 3),
              (L{{QStringLiteral("See [2]."), std::nullopt}}));
    // Numbers outside the list stay text; leading zeros still name their row.
    EXPECT_EQ(citationlinks::pieces(QStringLiteral("[0][7][03]"), false, 3),
              (L{{QStringLiteral("[0][7]"), std::nullopt}, {QStringLiteral("[03]"), 3}}));
    for (const char *plain : {"[ 3]", "[3a]", "(3)", "3", "[123456789012345678901]"})
        EXPECT_EQ(citationlinks::pieces(QString::fromLatin1(plain), false, 3),
                  (L{{QString::fromLatin1(plain), std::nullopt}}))
            << plain;
    EXPECT_EQ(citationlinks::pieces(QStringLiteral("[[2]]"), false, 3),
              (L{{QStringLiteral("["), std::nullopt},
                 {QStringLiteral("[2]"), 2},
                 {QStringLiteral("]"), std::nullopt}}));
}

TEST(CitationLinks, ClickedLinks)
{
    EXPECT_EQ(citationlinks::citationNumber(citationlinks::linkFor(QStringLiteral("03"))), 3);
    EXPECT_EQ(citationlinks::citationNumber(QStringLiteral("quelton-askai://citation/+5")), 5);
    for (const char *refused : {"https://citation/1", "QUELTON-ASKAI://citation/1",
                                "quelton-askai://citation/", "quelton-askai://citation/1x",
                                "quelton-askai://other/1", "quelton-askai://citation/99999999999999999999"})
        EXPECT_FALSE(citationlinks::citationNumber(QString::fromLatin1(refused))) << refused;
}

TEST(TimelineDateFormat, TodayYesterdayAndOtherDays)
{
    const QDateTime now(QDate(2026, 12, 18), QTime(15, 0));
    EXPECT_TRUE(formatTimelineDate(QDateTime(QDate(2026, 12, 18), QTime(9, 5, 7)), now)
                    .startsWith(QStringLiteral("Today, ")));
    EXPECT_TRUE(formatTimelineDate(QDateTime(QDate(2026, 12, 17), QTime(9, 5, 7)), now)
                    .startsWith(QStringLiteral("Yesterday, ")));
    EXPECT_TRUE(formatTimelineDate(QDateTime(QDate(2026, 12, 1), QTime(21, 5, 7)), now)
                    .endsWith(QStringLiteral(" 1, 21:05:07")));
}
