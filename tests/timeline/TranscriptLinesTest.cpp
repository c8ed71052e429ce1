// Transcript lines from rows, the merge of recordings side by side with the
// microphone's echo removed, and the panel's refresh on a real database.
#include "support/TestSupport.h"

#include "store/DatabaseManager.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineState.h"
#include "timeline/TranscriptPanelController.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QDateTime kBase = QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

Transcript rowAt(qint64 id, double start, double end, const QString &text,
                 std::optional<QString> speaker = std::nullopt,
                 const QString &recording = QStringLiteral("R"))
{
    Transcript t;
    t.id = id;
    t.recordingID = recording;
    t.startOffset = start;
    t.endOffset = end;
    t.text = text;
    t.speakerLabel = speaker;
    t.createdAt = kBase;
    return t;
}

RecordingSegment recording(const QString &id, const QString &display, double start = 0, double end = 60)
{
    RecordingSegment r;
    r.id = id;
    r.displayID = display;
    r.mediaType = QStringLiteral("audio");
    r.startTime = kBase.addMSecs(qint64(start * 1000));
    r.endTime = kBase.addMSecs(qint64(end * 1000));
    r.filePath = id + QStringLiteral(".m4a");
    return r;
}

// "speaker: text|text" per line.
QStringList describe(const QList<TranscriptLine> &lines)
{
    QStringList out;
    for (const TranscriptLine &line : lines) {
        QStringList texts;
        for (const TranscriptWord &word : line.words) {
            texts.append(word.transcript.text.trimmed());
        }
        out.append(line.speaker + QStringLiteral(": ") + texts.join(QLatin1Char('|')));
    }
    return out;
}

} // namespace

TEST(TranscriptLines, RowsBecomeLinesOfOneSpeakerEach)
{
    struct Case
    {
        const char *name;
        QList<Transcript> rows;
        QStringList expected;
    };
    const QString a = QStringLiteral("A");
    const Case cases[] = {
        {"no rows", {}, {}},
        {"blank rows only", {rowAt(1, 0, 1, QStringLiteral("  \n"))}, {}},
        {"out of order, equal starts keep their order",
         {rowAt(1, 5, 6, QStringLiteral("third")), rowAt(2, 1, 2, QStringLiteral("first")),
          rowAt(3, 1, 2, QStringLiteral("second"))},
         {QStringLiteral("Mic: first|second|third")}},
        {"speakers differing in case and spaces share a line, named as the first",
         {rowAt(1, 0, 1, QStringLiteral("x"), QStringLiteral(" Anna ")),
          rowAt(2, 1, 2, QStringLiteral("y"), QStringLiteral("anna"))},
         {QStringLiteral("Anna: x|y")}},
        {"A B A makes three lines",
         {rowAt(1, 0, 1, QStringLiteral("x"), a), rowAt(2, 1, 2, QStringLiteral("y"), QStringLiteral("B")),
          rowAt(3, 2, 3, QStringLiteral("z"), a)},
         {QStringLiteral("A: x"), QStringLiteral("B: y"), QStringLiteral("A: z")}},
        {"a blank row of B does not split A",
         {rowAt(1, 0, 1, QStringLiteral("x"), a), rowAt(2, 1, 2, QStringLiteral(" "), QStringLiteral("B")),
          rowAt(3, 2, 3, QStringLiteral("z"), a)},
         {QStringLiteral("A: x|z")}},
        {"a present blank label stays blank",
         {rowAt(1, 0, 1, QStringLiteral("x"), a), rowAt(2, 1, 2, QStringLiteral("y"), QStringLiteral("  "))},
         {QStringLiteral("A: x"), QStringLiteral(": y")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            describe(TranscriptPanelController::buildTranscriptLines(c.rows, QStringLiteral("Mic"), kBase)),
            c.expected);
    }
    const auto lines = TranscriptPanelController::buildTranscriptLines(
        {rowAt(412, 2, 0, QStringLiteral("hello")), rowAt(413, 3, 4.5, QStringLiteral("there"))},
        QStringLiteral("Mic"), kBase);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].id(), QStringLiteral("412-Mic"));
    EXPECT_EQ(lines[0].timestamp, kBase.addSecs(2));
    EXPECT_EQ(lines[0].words[0].endTime, kBase.addMSecs(2500)); // no end: half a second
    EXPECT_EQ(lines[0].words[1].endTime, kBase.addMSecs(4500));
    EXPECT_EQ((TranscriptLine{QStringLiteral("B"), {}, {}}).id(), QStringLiteral("0-B"));
}

TEST(TranscriptLines, SourceLabels)
{
    RecordingSegment r = recording(QStringLiteral("x"), QStringLiteral("Microphone"));
    EXPECT_EQ(TranscriptPanelController::audioSourceLabel(nullptr), QStringLiteral("Speaker"));
    EXPECT_EQ(TranscriptPanelController::audioSourceLabel(&r), QStringLiteral("Mic"));
    r.displayID = QStringLiteral("system_audio");
    EXPECT_EQ(TranscriptPanelController::audioSourceLabel(&r), QStringLiteral("System"));
    r.displayID = QStringLiteral("42");
    EXPECT_EQ(TranscriptPanelController::audioSourceLabel(&r), QStringLiteral("Mic"));
    r.mediaType = QStringLiteral("video");
    EXPECT_EQ(TranscriptPanelController::audioSourceLabel(&r), QStringLiteral("System"));
}

TEST(TranscriptLines, TheMergeDropsOnlyTheMicrophonesEcho)
{
    using Source = TranscriptPanelController::Source;
    const RecordingSegment mic = recording(QStringLiteral("M"), QStringLiteral("microphone"));
    const RecordingSegment system = recording(QStringLiteral("S"), QStringLiteral("system_audio"));
    struct Case
    {
        const char *name;
        QList<Transcript> micRows;
        QList<Transcript> systemRows;
        QStringList expected;
    };
    const Case cases[] = {
        {"an echo 2 s apart is dropped",
         {rowAt(1, 2, 3, QStringLiteral("Hello, world."))},
         {rowAt(2, 0, 1, QStringLiteral("hello world"))},
         {QStringLiteral("System: hello world")}},
        {"6 s apart both stay",
         {rowAt(1, 6, 7, QStringLiteral("Hello, world."))},
         {rowAt(2, 0, 1, QStringLiteral("hello world"))},
         {QStringLiteral("System: hello world"), QStringLiteral("Mic: Hello, world.")}},
        {"a partial echo in order is dropped",
         {rowAt(1, 1, 3, QStringLiteral("the quarterly numbers look good"))},
         {rowAt(2, 0, 3, QStringLiteral("so the quarterly numbers look good this time"))},
         {QStringLiteral("System: so the quarterly numbers look good this time")}},
        // Sentences made of the same letters but other words are not echoes
        // (a comparison of character sets would call them one).
        {"other words with the same letters stay",
         {rowAt(1, 1, 2, QStringLiteral("I need to leave at noon today"))},
         {rowAt(2, 0, 1, QStringLiteral("the deal went on until late"))},
         {QStringLiteral("System: the deal went on until late"),
          QStringLiteral("Mic: I need to leave at noon today")}},
        {"microphone rows are never compared with each other",
         {rowAt(1, 0, 1, QStringLiteral("same words")), rowAt(2, 1, 2, QStringLiteral("same words"))},
         {},
         {QStringLiteral("Mic: same words|same words")}},
        {"punctuation only is dropped; a blank label becomes Speaker",
         {rowAt(1, 0, 1, QStringLiteral("?!"))},
         {rowAt(2, 1, 2, QStringLiteral("fine"), QStringLiteral(" "))},
         {QStringLiteral("Speaker: fine")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = TranscriptPanelController::mergeTranscripts(
            {Source{mic, c.micRows}, Source{system, c.systemRows}}, 0.4);
        EXPECT_EQ(describe(lines), c.expected);
    }
    EXPECT_DOUBLE_EQ(TranscriptPanelController::echoSimilarity(QStringLiteral("a b"), QStringLiteral("a b")),
                     1.0);
    EXPECT_DOUBLE_EQ(TranscriptPanelController::echoSimilarity(QStringLiteral("a b"), QString()), 0.0);
    EXPECT_DOUBLE_EQ(
        TranscriptPanelController::echoSimilarity(QStringLiteral("a b c d"), QStringLiteral("b d")),
        2.0 * 2 / 6);
}

TEST(TranscriptPanel, OpensLoadsAndDropsLateResults)
{
    DatabaseManager database(scratchDir() + QStringLiteral("/db.sqlite3"));
    await(database.openDatabase());
    const RecordingSegment mic = recording(QStringLiteral("M"), QStringLiteral("microphone"));
    const RecordingSegment system = recording(QStringLiteral("S"), QStringLiteral("system_audio"));
    const RecordingSegment quiet = recording(QStringLiteral("Q"), QStringLiteral("microphone"), 100, 160);
    for (const RecordingSegment &r : {mic, system, quiet}) {
        await(database.insertRecording(r));
    }
    await(database.insertTranscripts(
        {rowAt(0, 1, 2, QStringLiteral("Good morning"), std::nullopt, QStringLiteral("M")),
         rowAt(0, 0.5, 1, QStringLiteral("good morning"), std::nullopt, QStringLiteral("S")),
         rowAt(0, 5, 6, QStringLiteral("Agenda first"), std::nullopt, QStringLiteral("S"))}));
    TimelineState state;
    state.setRecordings({mic, system, quiet});
    TranscriptPanelController panel(&state, TimelineServices{&database, [] { return 0.4; }, {}});

    panel.openTranscriptPanel(QStringLiteral("M"));
    EXPECT_TRUE(state.showTranscriptPanel());
    EXPECT_TRUE(state.transcriptTitle().startsWith(QStringLiteral("Mic • ")));
    ASSERT_TRUE(waitUntil([&] { return !state.transcriptLines().isEmpty(); }));
    EXPECT_EQ(describe(state.transcriptLines()), QStringList{QStringLiteral("Mic: Good morning")});

    // A tap over both audio rows opens them together, the echo merged away.
    panel.handleAudioLaneTap(kBase.addSecs(10), 80);
    EXPECT_EQ(state.currentTranscriptRecordingIDs(), (QStringList{QStringLiteral("M"), QStringLiteral("S")}));
    EXPECT_TRUE(state.currentTranscriptRecordingID().isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] { return state.transcriptLines().size() == 1 && state.transcriptLines()[0].words.size() == 2; }));
    EXPECT_EQ(describe(state.transcriptLines()),
              QStringList{QStringLiteral("System: good morning|Agenda first")});

    // Outside the lane nothing happens.
    panel.handleAudioLaneTap(kBase.addSecs(10), 80.1);
    panel.handleAudioLaneTap(kBase.addSecs(10), 39.9);
    EXPECT_EQ(state.currentTranscriptRecordingIDs().size(), 2);

    // Opening M, then Q at once: M's late result is not shown for Q.
    panel.openTranscriptPanel(QStringLiteral("M"));
    panel.openTranscriptPanel(QStringLiteral("Q"));
    ASSERT_TRUE(waitUntil(
        [&] { return state.transcriptPlaceholder() == QLatin1String("No transcription available"); }));
    EXPECT_EQ(state.currentTranscriptRecordingID(), QStringLiteral("Q"));
    // The old lines stay until Q's refresh applies its own (empty) ones.
    EXPECT_TRUE(state.transcriptLines().isEmpty());
}
