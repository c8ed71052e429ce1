// End to end in the test session: the recording engine records a few
// seconds of screen and audio in 2 s chunks, and the timeline loads those
// rows, builds their composition and plays across the chunk boundaries on
// the system's audio output.
#include "../capture/PrivateSession.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "platform/media/CompositionPlayer.h"
#include "store/DatabaseManager.h"
#include "timeline/TimelineController.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

#ifdef QUELTON_RECORD_BINARY

TEST(RecordedPlaybackEnv, RecordedChunksPlayAcrossTheirBoundaries)
{
    usePrivateSoundServer(); // the recorder and the player both use it
    QProcess recorder;
    recorder.start(QStringLiteral(QUELTON_RECORD_BINARY),
                   {QStringLiteral("--seconds"), QStringLiteral("6"), QStringLiteral("--chunk-seconds"),
                    QStringLiteral("2"), QStringLiteral("--fps"), QStringLiteral("2"),
                    QStringLiteral("--codec"), QStringLiteral("h264"), QStringLiteral("--max-size"),
                    QStringLiteral("640x360")});
    ASSERT_TRUE(recorder.waitForFinished(60000));
    ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();

    DatabaseManager database(AppPaths::databasePath());
    await(database.openDatabase());
    const QList<RecordingSegment> rows = await(database.fetchAllRecordingsNewestFirst());
    QList<RecordingSegment> screen;
    for (const RecordingSegment &row : rows) {
        if (row.mediaType == QLatin1String("video")) {
            screen.prepend(row); // oldest first
        }
    }
    ASSERT_GE(screen.size(), 2) << "the engine saved fewer than two screen chunks";

    TimelineState state;
    state.setLoadedRange(
        TimelineController::loadedRangeAround(screen.first().startTime, rows.first().endTime.addSecs(60)));
    state.setSelectedTimestamp(screen.first().startTime);
    state.setViewportStartTime(screen.first().startTime.addSecs(-600));
    state.setViewportDuration(3600);
    TimelineController controller(&state, TimelineServices{&database, [] { return 0.4; }, {}});
    QSignalSpy ready(&controller, &TimelineController::compositionReady);
    controller.timelineOnAppear(true);
    ASSERT_TRUE(waitUntil([&] { return !ready.isEmpty() && state.loadState() == TimelineLoadState::ready; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(state.missingFileRecordingIDs().isEmpty());
    const Composition &composition = *controller.player()->composition();
    ASSERT_FALSE(composition.tracksOfType(CompositionMediaType::Video).isEmpty());
    EXPECT_GE(composition.tracksOfType(CompositionMediaType::Video).first()->segments.size(), 2);
    EXPECT_FALSE(state.micAudioTrackIDs().isEmpty());
    EXPECT_EQ(state.playerAspectRatio(), 640.0 / 360.0);

    controller.togglePlayPause();
    ASSERT_TRUE(state.isPlaying());
    // Past the end of the first chunk, with a picture on screen.
    const QDateTime beyond = screen.first().endTime.addMSecs(500);
    ASSERT_TRUE(waitUntil([&] { return state.selectedTimestamp() > beyond || !state.isPlaying(); },
                          std::chrono::seconds(30)));
    EXPECT_GT(state.selectedTimestamp(), beyond);
    EXPECT_FALSE(controller.player()->currentFrame().isNull());
    // It plays on to the end of the composition and stops there.
    ASSERT_TRUE(waitUntil([&] { return !state.isPlaying(); }, std::chrono::seconds(30)));
    EXPECT_GE(state.selectedTimestamp(), screen.last().endTime.addMSecs(-600));
}

#endif
