// The timeline view's rules: the window-state preferences, centring, zoom
// and pan, keys, wheel, the Escape chain, the hover preview and the screen
// text over the video.
#include "timeline/TimelineViewModel.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"
#include "timeline/TimelineState.h"

#include <gtest/gtest.h>

using namespace quelton;
using Key = TimelineViewModel::KeyAction;

namespace {

const QDateTime Now(QDate(2026, 12, 18), QTime(15, 0), Qt::UTC);

RecordingSegment row(double from, double to, const char *media = "video")
{
    RecordingSegment r;
    r.id = QStringLiteral("r%1").arg(from);
    r.startTime = Now.addSecs(qint64(from));
    r.endTime = Now.addSecs(qint64(to));
    r.mediaType = QString::fromLatin1(media);
    return r;
}

void clearPreferences()
{
    for (const char *key :
         {"Quelt.LastSelectedTimestamp", "Quelt.LastViewportStart", "Quelt.LastViewportDuration"})
        Preferences::instance().remove(QString::fromLatin1(key));
}

} // namespace

TEST(TimelineViewModel, RestoresTheViewportFromThePreferences)
{
    clearPreferences();
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    model.restoreViewport(Now, 1210);
    EXPECT_EQ(state.selectedTimestamp(), Now);
    EXPECT_EQ(state.viewportStartTime(), Now.addSecs(-6 * 3600));
    EXPECT_EQ(state.viewportDuration(), 21600);
    EXPECT_EQ(state.loadedRange().lower, Now.addSecs(-18 * 3600));
    EXPECT_EQ(state.loadedRange().upper, Now);

    for (auto [stored, expected] : {std::pair{QVariant(100.0), 300.0},
                                    {QVariant(50000.0), 21600.0},
                                    {QVariant(QStringLiteral("x")), 21600.0},
                                    {QVariant(900.0), 900.0}}) {
        Preferences::instance().setValue(QStringLiteral("Quelt.LastViewportDuration"), stored);
        model.restoreViewport(Now, 1210);
        EXPECT_EQ(state.viewportDuration(), expected) << stored.toString().toStdString();
    }
    state.setViewportStartTime(Now.addSecs(-3600));
    state.setSelectedTimestamp(Now.addSecs(-1800));
    model.saveViewportState();
    model.restoreViewport(Now, 1210);
    EXPECT_EQ(state.viewportStartTime(), Now.addSecs(-3600));
    EXPECT_EQ(state.selectedTimestamp(), Now.addSecs(-1800));
    clearPreferences();
}

TEST(TimelineViewModel, CentringZoomAndPan)
{
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setLoadedRange({Now.addSecs(-43200), Now});
    state.setViewportDuration(21600);
    state.setSelectedTimestamp(Now.addSecs(-43200 + 600));
    model.setViewport();
    EXPECT_EQ(state.viewportStartTime(), Now.addSecs(-43200)); // kept inside the range

    state.setRecordings({row(-30000, -29000)});
    state.setViewportStartTime(Now.addSecs(-30000));
    state.setViewportDuration(3600);
    model.refreshVisualBlocks(1000.0);
    EXPECT_EQ(model.overlapSummary(), QStringLiteral("overlaps=1"));
    // Zoom around the pointer at x = 0 keeps the start.
    model.setHover(true, 0);
    model.zoom(0.5);
    EXPECT_EQ(state.viewportDuration(), 1800);
    EXPECT_EQ(state.viewportStartTime(), Now.addSecs(-30000));
    const QDateTime start = state.viewportStartTime();
    model.zoom(1.0001); // within half a second: nothing
    EXPECT_EQ(state.viewportStartTime(), start);
    // Zoom without the pointer keeps the middle.
    model.setHover(false, 0);
    const QDateTime middle = state.viewportStartTime().addSecs(900);
    model.zoom(2);
    EXPECT_EQ(state.viewportStartTime().addSecs(1800), middle);
    const double scale = state.timelineScale();
    model.pan(100);
    EXPECT_EQ(state.viewportStartTime().toMSecsSinceEpoch(),
              middle.addSecs(-1800).toMSecsSinceEpoch() + qint64(100 / scale * 1000));
}

TEST(TimelineViewModel, KeysWheelAndTheEscapeChain)
{
    struct Case
    {
        int key;
        bool alt;
        bool inText;
        Key action;
    } cases[] = {
        {Qt::Key_Escape, false, true, Key::escape},
        {Qt::Key_Space, false, false, Key::togglePlayPause},
        {Qt::Key_Space, false, true, Key::none},
        {Qt::Key_Space, true, true, Key::togglePlayPause},
        {Qt::Key_Left, false, false, Key::previousRecording},
        {Qt::Key_Right, false, true, Key::none},
        {Qt::Key_A, false, false, Key::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TimelineViewModel::keyAction(c.key, c.alt, c.inText), c.action) << c.key;

    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setLoadedRange({Now.addSecs(-86400), Now});
    state.setViewportStartTime(Now.addSecs(-40000));
    state.setViewportDuration(3600);
    state.setTimelineScale(1);
    EXPECT_FALSE(model.handleWheel(0, 3, true, false)); // a trackpad's vertical swipe passes
    EXPECT_TRUE(model.handleWheel(0, 3, false, false));
    EXPECT_NEAR(state.viewportDuration(), 3600 * 0.7, 1e-6);
    EXPECT_TRUE(model.handleWheel(0, -10, false, false));
    EXPECT_NEAR(state.viewportDuration(), 3600 * 0.7 * 1.4, 1e-6);
    const QDateTime before = state.viewportStartTime();
    EXPECT_TRUE(model.handleWheel(0, 2, false, true)); // Shift pans
    EXPECT_EQ(state.viewportStartTime(), before.addSecs(-2));

    state.setShowTimelineTour(true);
    model.setShowSearchPanel(true);
    state.setShowTranscriptPanel(true);
    EXPECT_TRUE(model.handleEscape(false)); // the tour first
    EXPECT_FALSE(state.showTimelineTour());
    EXPECT_TRUE(Preferences::instance().boolValue(QStringLiteral("hasSeenTimelineTour"), false));
    EXPECT_FALSE(model.handleEscape(true)); // search-only: the window
    EXPECT_TRUE(model.handleEscape(false));
    EXPECT_FALSE(model.showSearchPanel());
    EXPECT_TRUE(model.handleEscape(false));
    EXPECT_FALSE(state.showTranscriptPanel());
    EXPECT_FALSE(model.handleEscape(false)); // nothing open: the window
    Preferences::instance().remove(QStringLiteral("hasSeenTimelineTour"));
}

TEST(TimelineViewModel, HoverPreviewEndsIdleWhenNoFrameCanBeMade)
{
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setRecordings({row(-600, -300), row(-300, -200, "audio")});
    state.setViewportStartTime(Now.addSecs(-600));
    state.setViewportDuration(600);
    model.refreshVisualBlocks(600.0);
    int frames = 0;
    model.setFrameMaker([&](RecordingSegment, QDateTime) -> QCoro::Task<QImage> {
        ++frames;
        co_return QImage();
    });
    model.updateHoverPreview(350); // over the audio block: nothing
    EXPECT_FALSE(model.isHoveringVideo());
    model.updateHoverPreview(100);
    EXPECT_TRUE(model.isHoverPreviewLoading());
    ASSERT_TRUE(test::waitUntil([&] { return !model.isHoverPreviewLoading(); }));
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(model.isHoveringVideo());

    model.setFrameMaker([&](RecordingSegment, QDateTime) -> QCoro::Task<QImage> {
        ++frames;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        co_return image;
    });
    model.updateHoverPreview(100);
    model.updateHoverPreview(110); // supersedes the first before it rests
    ASSERT_TRUE(test::waitUntil([&] { return !model.isHoverPreviewLoading(); }));
    EXPECT_EQ(frames, 2);
    EXPECT_FALSE(model.hoverPreviewImage().isNull());
}

TEST(TimelineViewModel, ScreenTextOverTheVideo)
{
    const auto boxes = TimelineViewModel::parseBoxes(
        QStringLiteral("[{\"x\":0,\"y\":0.5,\"w\":0.5,\"h\":0.25,\"text\":\"Quarterly BUDGET\"},"
                       "{\"x\":\"0\",\"y\":0,\"w\":1,\"h\":1},{\"x\":0.1,\"y\":0.1,\"w\":0.2,\"h\":0.1}]"));
    ASSERT_EQ(boxes.size(), 2); // the string coordinate is skipped
    EXPECT_TRUE(boxes[1].text.isEmpty());
    EXPECT_EQ(boxes[0].rectIn(QSizeF(200, 100)), QRectF(0, 25, 100, 25));
    EXPECT_TRUE(TimelineViewModel::parseBoxes(QStringLiteral("{\"x\":1}")).isEmpty());
    EXPECT_TRUE(TimelineViewModel::parseBoxes(QStringLiteral("not json")).isEmpty());

    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setRecordings({row(-100, 0, "audio"), row(-60, 0)});
    OCRObservation first;
    first.startOffset = 0;
    first.endOffset = 4;
    OCRObservation second;
    second.startOffset = 4;
    second.endOffset = 9;
    second.bboxJSON =
        QStringLiteral("[{\"x\":0,\"y\":0.5,\"w\":0.5,\"h\":0.25,\"text\":\"Quarterly BUDGET\"}]");
    model.setOCRObservations({first, second});
    struct Case
    {
        double offset;
        std::optional<double> start;
    } cases[] = {{4, 4}, {9, 4}, {9.5, std::nullopt}, {1, 0}};
    for (const Case &c : cases) {
        state.setSelectedTimestamp(Now.addSecs(-60).addMSecs(qint64(c.offset * 1000)));
        const auto observation = model.observationAtSelection();
        EXPECT_EQ(observation ? std::optional<double>(observation->startOffset) : std::nullopt, c.start)
            << c.offset;
    }
    state.setSelectedTimestamp(Now.addSecs(-55));
    EXPECT_EQ(model.searchHighlightBoxes(QStringLiteral("  budget ")).size(), 1);
    EXPECT_TRUE(model.searchHighlightBoxes(QStringLiteral("   ")).isEmpty());
    state.setShowSearchOCRHighlight(true);
    EXPECT_EQ(model.overlayBoxes(QStringLiteral("nothing")).size(), 0);
    model.setShowOCRDebugOverlay(true); // the debug overlay wins
    EXPECT_EQ(model.overlayBoxes(QStringLiteral("nothing")).size(), 1);
}

TEST(TimelineViewModel, DebugPanelLines)
{
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    RecordingSegment screen = row(-60, 0);
    screen.displayID = QStringLiteral("42");
    RecordingSegment mic = row(-100, -10, "audio");
    mic.displayID = QStringLiteral("microphone");
    state.setRecordings({mic, screen, row(-300, -200)});
    state.setViewportStartTime(Now.addSecs(-600));
    state.setViewportDuration(600);
    model.refreshVisualBlocks(600.0);
    state.setSelectedTimestamp(Now.addSecs(-30));
    state.setIsPlaying(true);

    const auto texts = [](const QList<TimelineViewModel::DebugLine> &lines) {
        QStringList all;
        for (const auto &line : lines)
            all.append(line.text);
        return all;
    };
    const QList<TimelineViewModel::DebugLine> lines = model.debugLines(-99, true);
    const QStringList text = texts(lines);
    ASSERT_EQ(text.size(), 10);
    EXPECT_EQ(text[0], QStringLiteral("State: Ready=false, Playing=true"));
    EXPECT_EQ(text[1], QStringLiteral("Item Status: -99"));
    EXPECT_EQ(text[2], QStringLiteral("HasContent: true"));
    EXPECT_EQ(text[3], QStringLiteral("ActiveRecs: 3"));
    EXPECT_TRUE(text[4].startsWith(QStringLiteral("Time: ")));
    EXPECT_EQ(text[5], QStringLiteral("Visual Blocks: 3"));
    EXPECT_EQ(text[6], QStringLiteral("Overlap: overlaps=3"));
    EXPECT_EQ(text[7], QStringLiteral("Active Segments:"));
    // The recordings at the moment, in list order, in bold.
    EXPECT_TRUE(text[8].startsWith(QStringLiteral("• audio (microphone) [")));
    EXPECT_TRUE(text[9].startsWith(QStringLiteral("• video (42) [")));
    EXPECT_TRUE(lines[9].bold);
    EXPECT_FALSE(lines[7].bold);

    // Nothing at the moment: nothing follows "Active Segments:".
    state.setSelectedTimestamp(Now.addSecs(-150));
    state.setLoadState(TimelineLoadState::ready);
    const QStringList empty = texts(model.debugLines(1, false));
    EXPECT_EQ(empty.first(), QStringLiteral("State: Ready=true, Playing=true"));
    EXPECT_EQ(empty[1], QStringLiteral("Item Status: 1"));
    EXPECT_EQ(empty[2], QStringLiteral("HasContent: false"));
    EXPECT_EQ(empty.last(), QStringLiteral("Active Segments:"));
}
