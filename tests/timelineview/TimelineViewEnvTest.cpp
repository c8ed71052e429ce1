// The timeline view in the test session with real chunk files: it opens on
// the stored selection, a click on the strip seeks the player there, the
// wheel zooms around the pointer, hovering shows the frame under the
// pointer, and Escape goes through the chain.
#include "EngineTestSupport.h"
#include "MediaFixtures.h"
#include "PlaybackFixtures.h"
#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"
#include "timeline/OverlayTimelineView.h"
#include "timeline/ScrubberView.h"
#include "timeline/TimelineDebugPanel.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

TEST(TimelineViewEnv, OpensSeeksZoomsAndPreviewsOnRealChunks)
{
    QDir(AppPaths::recordingsFolder()).removeRecursively();
    auto engine = makeReadyManager();
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-1800);
    const double t0 = base.toSecsSinceEpoch();
    // Two screen chunks of 60 one-second frames each, one right after the other.
    for (int chunk = 0; chunk < 2; ++chunk) {
        const QString name = QStringLiteral("chunk_%1.mp4").arg(chunk);
        const QString path = QDir(AppPaths::recordingsFolder()).filePath(name);
        writeIndexedVideo(path, chunk * 60, 60, 1);
        RecordingSegment row = makeRow(QStringLiteral("1"), QStringLiteral("video"), t0 + chunk * 60,
                                       t0 + chunk * 60 + 60, path);
        await(engine->databaseManager()->insertRecording(row));
    }
    // Window focus: two stretches inside the viewport (the second still
    // open) and one a day earlier, outside the range the view loads.
    DatabaseManager *database = engine->databaseManager();
    const qint64 files =
        await(database->insertWindowEvent(QStringLiteral("Files"), QStringLiteral("Home"), base));
    await(database->closeWindowEvent(files, base.addSecs(50)));
    await(database->insertWindowEvent(QStringLiteral("Terminal"), std::nullopt, base.addSecs(50)));
    const qint64 old =
        await(database->insertWindowEvent(QStringLiteral("Old"), std::nullopt, base.addDays(-1)));
    await(database->closeWindowEvent(old, base.addDays(-1).addSecs(60)));
    Preferences &preferences = Preferences::instance();
    preferences.setValue(QStringLiteral("hasSeenTimelineTour"), true);
    preferences.setValue(QStringLiteral("Quelt.LastSelectedTimestamp"), base.addSecs(10));
    preferences.setValue(QStringLiteral("Quelt.LastViewportStart"), base.addSecs(-60));
    preferences.setValue(QStringLiteral("Quelt.LastViewportDuration"), 600.0);

    int closes = 0;
    OverlayTimelineView::Services services;
    services.recordingEngine = engine.get();
    services.embeddingService = engine->embeddingService();
    services.onClose = [&] { ++closes; };
    OverlayTimelineView view(services);
    view.resize(1600, 900);
    view.show();
    TimelineState *state = view.state();
    EXPECT_EQ(state->selectedTimestamp(), base.addSecs(10));
    ASSERT_TRUE(waitUntil([&] { return !state->visualBlocks().isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(
        waitUntil([&] { return state->loadState() == TimelineLoadState::ready; }, std::chrono::seconds(20)));

    // A click on the strip 90 s after the first chunk's start.
    auto *scrubber = view.findChild<ScrubberView *>();
    ASSERT_NE(scrubber, nullptr);
    const double scale = state->timelineScale();
    const int x = int((60 + 90) * scale);
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(x, ScrubberView::TopMargin + 20));
    EXPECT_NEAR(base.msecsTo(state->selectedTimestamp()) / 1000.0, 90, 2);

    // Hovering over the first chunk shows the frame there.
    view.model()->setHover(true, (60 + 30) * scale);
    view.model()->updateHoverPreview((60 + 30) * scale);
    ASSERT_TRUE(waitUntil([&] { return !view.model()->isHoverPreviewLoading(); }, std::chrono::seconds(10)));
    ASSERT_FALSE(view.model()->hoverPreviewImage().isNull());
    EXPECT_NEAR(readFrameIndex(view.model()->hoverPreviewImage()), 30, 1);

    // The wheel zooms around the pointer: the date under it stays.
    const QDateTime anchor = state->viewportStartTime().addMSecs(qint64(x / state->timelineScale() * 1000));
    view.model()->setHover(true, x);
    view.model()->zoom(0.7);
    EXPECT_NEAR(state->viewportDuration(), 420, 1e-6);
    const QDateTime after = state->viewportStartTime().addMSecs(qint64(x / state->timelineScale() * 1000));
    EXPECT_LE(std::abs(anchor.msecsTo(after)), 1000);

    // The window focus of the visible range, from the store.
    ASSERT_TRUE(waitUntil([&] { return state->windowEventsCache().size() == 2; }));
    EXPECT_EQ(state->windowEventsCache()[0].appName, QStringLiteral("Files"));
    EXPECT_FALSE(state->windowEventsCache()[1].endTime.has_value());

    // A double click on the video opens the debug panel (and plays nothing);
    // the view's log is shown as plain text; the panel's switch outlines
    // every screen-text box.
    QWidget *video = view.findChild<QWidget *>(QStringLiteral("videoSurface"));
    ASSERT_NE(video, nullptr);
    QTest::mouseDClick(video, Qt::LeftButton, {}, video->rect().center());
    auto *panel = view.findChild<TimelineDebugPanel *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(state->isPlaying());
    state->appendDebugText(QStringLiteral("<b>not markup</b>"));
    QLabel *log = nullptr;
    for (QLabel *label : panel->findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("<b>not markup</b>")))
            log = label;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->textFormat(), Qt::PlainText);
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("screenTextBoxesSwitch")),
                      Qt::LeftButton);
    EXPECT_TRUE(view.model()->showOCRDebugOverlay());
    QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(4, 4)); // outside the panel: closes it
    EXPECT_FALSE(panel->isVisible());

    // Escape: the transcript panel first, then the window.
    state->setShowTranscriptPanel(true);
    EXPECT_TRUE(view.handleEscape());
    EXPECT_FALSE(state->showTranscriptPanel());
    EXPECT_FALSE(view.handleEscape());
    view.cleanup();
    EXPECT_EQ(preferences.value(QStringLiteral("Quelt.LastViewportDuration")).toDouble(), 420);
    preferences.remove(QStringLiteral("hasSeenTimelineTour"));
}
