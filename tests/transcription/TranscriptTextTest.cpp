// Cleaning recognised text, naming speakers, building one row per word and
// the dropped-window filter.
#include "transcription/TranscriptText.h"
#include "transcription/TranscriptRows.h"

#include <gtest/gtest.h>

using namespace quelton;

namespace {

RecognizedToken token(const char *text, double start, double end)
{
    return RecognizedToken{QString::fromUtf8(text), start, end, 1.0f};
}

QStringList texts(const QList<Transcript> &rows)
{
    QStringList out;
    for (const Transcript &row : rows)
        out.append(row.text);
    return out;
}

Transcript rowAt(double start, const char *text = "word")
{
    Transcript row;
    row.startOffset = start;
    row.endOffset = start + 0.2;
    row.text = QString::fromUtf8(text);
    return row;
}

} // namespace

TEST(CleanTranscriptText, RemovesSpecialTokensAndOuterSpaceOnly)
{
    struct Case
    {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"  hello world \n", "hello world"},
        {"\t \n<|endoftext|>  <|nospeech|>\u2028", ""},
        {"hel<|x|>lo", "hello"},        // a token inside a word joins its halves
        {"a <|x|> b", "a  b"},          // both blanks around a removed token stay
        {"two  blanks", "two  blanks"}, // inner blanks untouched
        {"<| |>", ""},                  // one or more characters between the bars
        {"<||>kept", "<||>kept"},       // an empty token is not a token
        {"\u00a0word\u0085", "word"},   // Z category and NEL
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TranscriptText::cleanTranscriptText(QString::fromUtf8(c.input)),
                  QString::fromUtf8(c.expected))
            << c.input;
    }
}

TEST(NormalizeDiarizationSegments, ShiftsSortsAndNamesByFirstTurn)
{
    const QList<DiarizationSegment> raw = {
        {4.0, 6.0, QStringLiteral("SPEAKER_0")},
        {1.0, 3.0, QStringLiteral("SPEAKER_1")},
        {0.2, 0.4, QStringLiteral("SPEAKER_2")},
        {7.0, 8.0, QStringLiteral("SPEAKER_0")},
    };
    const NormalizedTurns turns = TranscriptText::normalizeDiarizationSegments(raw, 0.5);
    ASSERT_EQ(turns.turns.size(), 4);
    // A turn ending before the offset collapses to 0..0 and sorts first.
    EXPECT_EQ(turns.turns[0].start, 0.0);
    EXPECT_EQ(turns.turns[0].end, 0.0);
    EXPECT_EQ(turns.turns[1].speaker, QStringLiteral("SPEAKER_1"));
    EXPECT_DOUBLE_EQ(turns.turns[1].start, 0.5);
    EXPECT_EQ(turns.labelOf(QStringLiteral("SPEAKER_2")), QStringLiteral("Guest 1"));
    EXPECT_EQ(turns.labelOf(QStringLiteral("SPEAKER_1")), QStringLiteral("Guest 2"));
    EXPECT_EQ(turns.labelOf(QStringLiteral("SPEAKER_0")), QStringLiteral("Guest 3"));
    EXPECT_EQ(turns.guestLabels.size(), 3);

    EXPECT_TRUE(TranscriptText::normalizeDiarizationSegments(std::nullopt, 0).turns.isEmpty());
}

TEST(SpeakerLabelForSegment, LargestOverlapEarlierOnTieNearestWhenNone)
{
    const NormalizedTurns turns = TranscriptText::normalizeDiarizationSegments(
        QList<DiarizationSegment>{{0.0, 1.5, QStringLiteral("A")},
                                  {1.5, 3.0, QStringLiteral("B")},
                                  {10.0, 12.0, QStringLiteral("C")}},
        0);
    const std::optional<QString> fallback = QStringLiteral("System");
    EXPECT_EQ(TranscriptText::speakerLabelForSegment(fallback, turns, 1.0, 2.0), QStringLiteral("Guest 1"));
    EXPECT_EQ(TranscriptText::speakerLabelForSegment(fallback, turns, 1.4, 2.5), QStringLiteral("Guest 2"));
    // No overlap: the nearest turn's speaker, never the fallback.
    EXPECT_EQ(TranscriptText::speakerLabelForSegment(fallback, turns, 8.0, 8.5), QStringLiteral("Guest 3"));
    EXPECT_EQ(TranscriptText::speakerLabelForSegment(fallback, turns, 2.0, 2.0), QStringLiteral("Guest 2"));
    // No turns at all: the fallback (the chunk's source label).
    EXPECT_EQ(TranscriptText::speakerLabelForSegment(fallback, NormalizedTurns{}, 1.0, 2.0),
              QStringLiteral("System"));
}

TEST(BuildTranscriptRows, OneRowPerWordWithItsPunctuation)
{
    struct Case
    {
        const char *name;
        QList<RecognizedToken> tokens;
        QStringList expected;
    };
    const Case cases[] = {
        {"comma and stop",
         {token(" Hello", 0.0, 0.4), token(",", 0.4, 0.5), token(" world", 0.6, 1.0), token(".", 1.0, 1.1)},
         {QStringLiteral("Hello,"), QStringLiteral("world.")}},
        {"word in pieces", {token(" wor", 0.0, 0.2), token("ld", 0.2, 0.5)}, {QStringLiteral("world")}},
        {"stop closes a word without a blank",
         {token(" e", 0.0, 0.1), token(".", 0.1, 0.2), token("g", 0.2, 0.3), token(".", 0.3, 0.4)},
         {QStringLiteral("e."), QStringLiteral("g.")}},
        {"special tokens only",
         {token(" <|nospeech|>", 0.0, 0.5), token(" fine", 0.5, 0.9)},
         {QStringLiteral("fine")}},
    };
    for (const Case &c : cases) {
        RecognitionResult result;
        result.tokens = c.tokens;
        const QList<Transcript> rows =
            TranscriptRows::buildTranscriptRows(result, QStringLiteral("rec"), QStringLiteral("Mic"),
                                                NormalizedTurns{}, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(texts(rows), c.expected) << c.name;
        for (const Transcript &row : rows) {
            EXPECT_EQ(row.recordingID, QStringLiteral("rec"));
            EXPECT_EQ(row.speakerLabel, QStringLiteral("Mic"));
        }
    }

    RecognitionResult pieces;
    pieces.tokens = QList<RecognizedToken>{token(" Hello", 0.1, 0.4), token(",", 0.4, 0.5)};
    const QList<Transcript> rows = TranscriptRows::buildTranscriptRows(
        pieces, QStringLiteral("rec"), std::nullopt, NormalizedTurns{}, QDateTime());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_DOUBLE_EQ(rows[0].startOffset, 0.1); // first token's start
    EXPECT_DOUBLE_EQ(rows[0].endOffset, 0.5);   // last token's end
}

TEST(BuildTranscriptRows, WithoutTimingsOneRowOfTheWholeText)
{
    RecognitionResult result;
    result.text = QStringLiteral("  good morning <|endoftext|> ");
    const NormalizedTurns turns = TranscriptText::normalizeDiarizationSegments(
        QList<DiarizationSegment>{{3.0, 4.0, QStringLiteral("X")}}, 0);
    const QList<Transcript> rows = TranscriptRows::buildTranscriptRows(
        result, QStringLiteral("r"), QStringLiteral("System"), turns, QDateTime());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text, QStringLiteral("good morning"));
    EXPECT_EQ(rows[0].startOffset, 0.0);
    EXPECT_EQ(rows[0].endOffset, 0.0);
    EXPECT_EQ(rows[0].speakerLabel, QStringLiteral("Guest 1")); // turns exist: a guest, not "System"

    result.text = QStringLiteral(" <|nospeech|> ");
    EXPECT_TRUE(TranscriptRows::buildTranscriptRows(result, QStringLiteral("r"), QStringLiteral("System"),
                                                    NormalizedTurns{}, QDateTime())
                    .isEmpty());
}

TEST(FilterDroppedWindows, RemovesRowsStartingInsideAWindow)
{
    const QList<Transcript> rows = {rowAt(1.9), rowAt(2.0), rowAt(2.999), rowAt(3.0)};
    const QList<Transcript> kept = TranscriptRows::filterDroppedWindows(rows, QSet<int>{2}, 1.0);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_DOUBLE_EQ(kept[0].startOffset, 1.9);
    EXPECT_DOUBLE_EQ(kept[1].startOffset, 3.0);

    EXPECT_EQ(TranscriptRows::filterDroppedWindows(rows, std::nullopt, 1.0).size(), 4);
    EXPECT_EQ(TranscriptRows::filterDroppedWindows(rows, QSet<int>{}, 1.0).size(), 4);
    // Absent length: 5 s windows; a tiny length is raised to 0.1 s.
    EXPECT_EQ(TranscriptRows::filterDroppedWindows(rows, QSet<int>{0}, std::nullopt).size(), 0);
    EXPECT_EQ(TranscriptRows::filterDroppedWindows(rows, QSet<int>{20}, 0.001).size(), 3);
}
