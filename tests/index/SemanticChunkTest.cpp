#include "index/SemanticChunk.h"

#include <gtest/gtest.h>

using namespace quelton;

namespace {

// Rows i = 0..n-1 of one second each; `text(i)` gives row i's text.
QList<Transcript> rows(int n, const std::function<QString(int)> &text)
{
    QList<Transcript> result;
    for (int i = 0; i < n; ++i)
        result.append(Transcript{
            std::nullopt, QStringLiteral("R"), double(i), double(i) + 1, text(i), std::nullopt, {}});
    return result;
}

QString word(int)
{
    return QStringLiteral("word");
}

} // namespace

TEST(SemanticChunkTest, ChunksCloseAtFiftyRowsOrAtASentenceEndAfterThirty)
{
    const auto chunks75 = chunkTranscripts(rows(75, word));
    ASSERT_EQ(chunks75.size(), 2);
    EXPECT_EQ(chunks75[0].startTime, 0);
    EXPECT_EQ(chunks75[0].endTime, 50);
    EXPECT_EQ(chunks75[1].startTime, 50);
    EXPECT_EQ(chunks75[1].endTime, 75);
    EXPECT_EQ(chunks75[1].text.count(QStringLiteral("word")), 25);

    struct Case
    {
        const char *name;
        int markedRow; // 1-based row whose text gets `marked`
        const char *marked;
        int rows;
        QList<double> ends; // end of each chunk
    };
    const Case cases[] = {
        {"question then spaces closes at 30", 30, "why?   ", 40, {30, 40}},
        {"tab after the mark closes too", 30, "done.\t", 40, {30, 40}},
        {"a line break after the mark does not", 30, "why?\n", 40, {40}},
        {"a mark on row 29 does not", 29, "done.", 40, {40}},
        {"exclamation on row 31 closes", 31, "yes!", 40, {31, 40}},
    };
    for (const Case &c : cases) {
        const auto chunks = chunkTranscripts(rows(c.rows, [&](int i) {
            return i + 1 == c.markedRow ? QString::fromUtf8(c.marked) : QStringLiteral("word");
        }));
        QList<double> ends;
        for (const SemanticChunk &chunk : chunks)
            ends.append(chunk.endTime);
        EXPECT_EQ(ends, c.ends) << c.name;
    }
}

TEST(SemanticChunkTest, BlankChunksAreDroppedAndTextsJoinedWithSpaces)
{
    // Rows 1-50 blank, then two words: one chunk, starting at row 51.
    const auto chunks = chunkTranscripts(
        rows(52, [](int i) { return i < 50 ? QStringLiteral(" \n") : QStringLiteral("hi"); }));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].startTime, 50);
    EXPECT_EQ(chunks[0].text, QStringLiteral("hi hi"));
    EXPECT_TRUE(chunkTranscripts({}).isEmpty());
    const auto spaced =
        chunkTranscripts(rows(2, [](int i) { return i == 0 ? QStringLiteral(" a ") : QStringLiteral("b"); }));
    ASSERT_EQ(spaced.size(), 1);
    EXPECT_EQ(spaced[0].text, QStringLiteral(" a  b")); // joined untrimmed
}
