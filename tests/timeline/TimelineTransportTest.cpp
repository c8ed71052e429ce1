// The rules of the data side that need no store: the playhead following the
// player's clock, chunk-boundary crossings of the transcript panel, scrubber
// drags, the queries at the selection, the loaded range and the steps
// between recordings.
#include "support/TestSupport.h"

#include "core/Clock.h"
#include "core/Preferences.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/media/NullAudioOutput.h"
#include "store/DatabaseManager.h"
#include "timeline/TimelineController.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QDateTime kT0 = QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

QDateTime at(double seconds)
{
    return kT0.addMSecs(qint64(std::llround(seconds * 1000)));
}

RecordingSegment row(const QString &id, double start, double end,
                     const QString &type = QStringLiteral("video"),
                     const QString &display = QStringLiteral("1"))
{
    RecordingSegment r;
    r.id = id;
    r.displayID = display;
    r.startTime = at(start);
    r.endTime = at(end);
    r.mediaType = type;
    r.filePath = id;
    return r;
}

VisualBlock block(double start, double width, double from, double to, const QString &id = {})
{
    VisualBlock b;
    b.start = start;
    b.width = width;
    b.startTime = at(from);
    b.endTime = at(to);
    b.recordingID = id;
    return b;
}

struct Fixture
{
    // An empty store: the transcript refreshes that a crossing starts read it.
    DatabaseManager database{scratchDir() + QStringLiteral("/db.sqlite3")};
    TimelineState state;
    TimelineController controller{&state, TimelineServices{&database, {}, {}},
                                  std::make_unique<NullAudioOutput>()};

    Fixture()
    {
        await(database.openDatabase());
        state.setLoadedRange({at(-43200), at(43200)});
        state.setViewportStartTime(at(-600));
        state.setViewportDuration(3600);
    }
};

} // namespace

TEST(TimelineTransport, PlayerTimeMovesThePlayheadThroughTheBlocks)
{
    Fixture f;
    // Two blocks back to back on the composition axis with a 10-minute pause between their dates.
    f.state.setCompositionBlocks({block(0, 100, 0, 10), block(100, 100, 610, 620)});
    f.state.setCompositionScale(10); // 10 units a second
    QSignalSpy flashes(&f.controller, &TimelineController::fastForwardFlashRequested);

    f.state.setSelectedTimestamp(at(5));
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(6)); // not playing: ignored
    QCoreApplication::processEvents();
    EXPECT_EQ(f.state.selectedTimestamp(), at(5));

    f.state.setIsPlaying(true);
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(6));
    EXPECT_EQ(f.state.selectedTimestamp(), at(5)); // applied one event-loop turn later
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedTimestamp() == at(6); }));
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(8)); // 2 s steps do not flash
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedTimestamp() == at(8); }));
    // Exactly on the shared boundary: the earlier block, at its end.
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(10));
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedTimestamp() == at(10); }));
    EXPECT_TRUE(flashes.isEmpty());
    // Into the next block: a jump over the pause flashes the fast-forward icon.
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(10.5));
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedTimestamp() == at(610.5); }));
    EXPECT_EQ(flashes.size(), 1);
    // The same jump right after a seek does not.
    f.state.setLastSeekTime(Clock::current().now());
    f.controller.applyPlaybackTime(at(2000));
    EXPECT_EQ(flashes.size(), 1);
    // While dragging or panning the ticks leave the playhead alone.
    f.state.setIsDragging(true);
    f.controller.handlePlayerTimeUpdate(ticksFromSeconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.state.selectedTimestamp(), at(2000));
}

TEST(TimelineTransport, PlaybackRetargetsTheTranscriptPanelAtChunkBoundaries)
{
    Fixture f;
    f.state.setRecordings({row(QStringLiteral("A"), 0, 60, "audio", "microphone"),
                           row(QStringLiteral("C"), 60, 120, "audio", "system_audio"),
                           row(QStringLiteral("B"), 60, 120, "audio", "microphone"),
                           row(QStringLiteral("V"), 0, 120)});
    f.state.setShowTranscriptPanel(true);
    f.state.setIsPlaying(true);
    f.state.setCurrentTranscriptRecordingID(QStringLiteral("A"));

    f.controller.applyPlaybackTime(at(30)); // still in A
    EXPECT_EQ(f.state.currentTranscriptRecordingID(), QStringLiteral("A"));
    f.controller.applyPlaybackTime(at(60)); // A's end and B, C's start: A still plays
    EXPECT_EQ(f.state.currentTranscriptRecordingID(), QStringLiteral("A"));
    f.controller.applyPlaybackTime(at(61));
    EXPECT_TRUE(f.state.currentTranscriptRecordingID().isEmpty());
    EXPECT_EQ(f.state.currentTranscriptRecordingIDs(),
              (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_TRUE(f.state.transcriptTitle().startsWith(QStringLiteral("Multiple Tracks • ")));

    f.state.setRecordings({row(QStringLiteral("C"), 60, 180, "audio", "system_audio")});
    f.controller.applyPlaybackTime(at(130));
    EXPECT_EQ(f.state.currentTranscriptRecordingID(), QStringLiteral("C"));
    EXPECT_TRUE(f.state.currentTranscriptRecordingIDs().isEmpty());
    EXPECT_TRUE(f.state.transcriptTitle().startsWith(QStringLiteral("System • ")));
}

TEST(TimelineTransport, DragsPickTheirBlockByDirection)
{
    Fixture f;
    EXPECT_FALSE(f.controller.handleScrubberDrag(50, 500)); // no blocks
    f.state.setVisualBlocks({block(0, 100, 0, 100, QStringLiteral("A")),
                             block(50, 100, 1000, 1100, QStringLiteral("B")),
                             block(300, 100, 2000, 2100, QStringLiteral("C"))});
    EXPECT_TRUE(f.controller.handleScrubberDrag(75, 500)); // rightwards from 0: the later block
    EXPECT_EQ(f.state.selectedBlockIndex(), 1);
    EXPECT_EQ(f.state.selectedTimestamp(), at(1025));
    EXPECT_TRUE(f.controller.handleScrubberDrag(60, 500)); // leftwards: the earlier one
    EXPECT_EQ(f.state.selectedBlockIndex(), 0);
    EXPECT_EQ(f.state.selectedTimestamp(), at(60));
    EXPECT_TRUE(f.controller.handleScrubberDrag(60, 500)); // not moving counts as rightwards
    EXPECT_EQ(f.state.selectedBlockIndex(), 1);
    EXPECT_FALSE(f.controller.handleScrubberDrag(200, 500)); // a pause: the playhead holds
    EXPECT_EQ(f.state.selectedTimestamp(), at(1010));
    EXPECT_TRUE(f.controller.handleScrubberDrag(900, 400)); // beyond the width: the width
    EXPECT_EQ(f.state.selectedTimestamp(), at(2100));
}

TEST(TimelineTransport, QueriesAtTheSelection)
{
    Fixture f;
    f.state.setRecordings({row(QStringLiteral("V"), 0, 10),
                           row(QStringLiteral("M"), 5, 30, "AUDIO", "microphone"),
                           row(QStringLiteral("S"), 5, 30, "audio", "system_audio")});
    struct Case
    {
        double at;
        QSet<QString> missing;
        bool has;
        bool dataMissing;
        bool audioOnly;
    };
    const Case cases[] = {
        {-1, {}, false, false, false},
        {10, {}, true, false, false},                   // the video's end still covers
        {10.5, {}, true, false, false},                 // video 0.5 s before: not audio only
        {11, {}, true, false, true},                    // exactly 1 s after its end
        {20, {QStringLiteral("M")}, true, false, true}, // one of two covering rows missing
        {20, {QStringLiteral("M"), QStringLiteral("S")}, true, true, true}, // all covering rows missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        f.state.setSelectedTimestamp(at(c.at));
        f.state.setMissingFileRecordingIDs(c.missing);
        EXPECT_EQ(f.controller.hasRecordingAtSelectedTime(), c.has);
        EXPECT_EQ(f.controller.isDataMissingAtSelectedTime(), c.dataMissing);
        EXPECT_EQ(f.controller.isAudioOnlyAtSelectedTime(), c.audioOnly);
    }
    for (const auto &[duration, level] : std::vector<std::pair<double, double>>{
             {100, 16}, {300, 16}, {2700, 9.32}, {10800, 5.11}, {21600, 3}, {50000, 3}}) {
        f.state.setViewportDuration(duration);
        EXPECT_NEAR(f.controller.zoomLevel(), level, 0.01) << duration;
    }
}

TEST(TimelineTransport, StepsBetweenRecordings)
{
    Fixture f;
    f.state.setRecordings({row(QStringLiteral("A"), 0, 120), row(QStringLiteral("A2"), 60, 120),
                           row(QStringLiteral("B"), 300, 420), row(QStringLiteral("B2"), 300, 360)});
    f.state.setSelectedTimestamp(at(360));
    f.controller.jumpToPreviousRecording(); // the last one that ended before: A, first of equal ends
    EXPECT_EQ(f.state.selectedTimestamp(), at(0));
    f.controller.jumpToNextRecording(); // the first start after 0: A2
    EXPECT_EQ(f.state.selectedTimestamp(), at(60));
    f.controller.jumpToNextRecording(); // B, first of equal starts
    EXPECT_EQ(f.state.selectedTimestamp(), at(300));
    f.controller.jumpToNextRecording();
    EXPECT_EQ(f.state.toastMessage(), QStringLiteral("No next recording"));
    EXPECT_EQ(f.state.selectedTimestamp(), at(300));
    f.state.setSelectedTimestamp(at(120)); // ending exactly at the selection is not before it
    f.state.setRecordings({row(QStringLiteral("A"), 0, 120)});
    f.controller.jumpToPreviousRecording();
    EXPECT_EQ(f.state.toastMessage(), QStringLiteral("No previous recording"));
}

TEST(TimelineTransport, TheLoadedRangeSlidesAndJumps)
{
    Fixture f;
    const DateRange day{at(0), at(86400)};
    f.state.setLoadedRange(day);
    f.controller.shiftLoadedRange(true);
    EXPECT_EQ(f.state.loadedRange(), (DateRange{at(21600), at(86400 + 21600)}));
    f.state.setLoadedRange({at(0), at(43200)});
    f.controller.shiftLoadedRange(false);
    EXPECT_EQ(f.state.loadedRange(), (DateRange{at(-21600), at(43200)}));
    EXPECT_FALSE(f.controller.ensureLoadedRangeContains(at(43200))); // a bound is inside
    EXPECT_TRUE(f.controller.ensureLoadedRangeContains(at(-7 * 86400)));
    EXPECT_EQ(f.state.loadedRange(), (DateRange{at(-7 * 86400 - 43200), at(-7 * 86400 + 43200)}));
    f.controller.expandLoadedRange({at(100), at(50)}); // never stored reversed
    EXPECT_EQ(f.state.loadedRange(), (DateRange{at(50), at(100)}));
}

TEST(TimelineTransport, TheWindowStartsWhereItWasLeftWithARangeNeverReversed)
{
    Preferences &preferences = Preferences::instance();
    const QDateTime now = at(0);
    struct Case
    {
        const char *name;
        QVariant selection;
        QVariant start;
        QVariant duration;
        QDateTime selected;
        QDateTime viewportStart;
        double viewportDuration;
        DateRange range;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, {}, now, at(-6 * 3600), 21600, {at(-6 * 3600 - 43200), now}},
        {"a short duration is clamped, the earlier date anchors",
         at(-7200),
         at(-3600),
         100.0,
         at(-7200),
         at(-3600),
         300,
         {at(-7200 - 43200), now}},
        {"a long duration is clamped, text is no number",
         at(-7200),
         at(-9000),
         QStringLiteral("600"),
         at(-7200),
         at(-9000),
         21600,
         {at(-9000 - 43200), now}},
        // Both dates a day ahead of a clock that was set back: never a reversed range.
        {"dates ahead of the clock",
         at(86400),
         at(86400 - 600),
         50000.0,
         at(86400),
         at(86400 - 600),
         21600,
         {at(-43200), now}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[key, value] :
             {std::pair{QStringLiteral("Quelt.LastSelectedTimestamp"), c.selection},
              std::pair{QStringLiteral("Quelt.LastViewportStart"), c.start},
              std::pair{QStringLiteral("Quelt.LastViewportDuration"), c.duration}}) {
            if (value.isValid()) {
                preferences.setValue(key, value);
            } else {
                preferences.remove(key);
            }
        }
        TimelineState state;
        TimelineController::restoreViewport(state, now);
        EXPECT_EQ(state.selectedTimestamp(), c.selected);
        EXPECT_EQ(state.viewportStartTime(), c.viewportStart);
        EXPECT_EQ(state.viewportDuration(), c.viewportDuration);
        EXPECT_EQ(state.loadedRange(), c.range);
        EXPECT_LE(state.loadedRange().lower, state.loadedRange().upper);
    }
}
