// The timeline's data side on a real database and chunks made by the real
// writers: loading with repairs, the composition and its player, transport,
// navigation, calendar metadata and the transcript panel's content.
#include "../media/MediaFixtures.h"
#include "../playback/PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/media/NullAudioOutput.h"
#include "store/DatabaseManager.h"
#include "timeline/TimelineController.h"
#include "timeline/TranscriptPanelController.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quelton;
using namespace quelton::test;

namespace {

// Chunk files shared by every test: 3 s of screen at 10 fps and 3 s tones.
struct Files
{
    QString folder = scratchDir();
    Files()
    {
        writeIndexedVideo(folder + QStringLiteral("/v100.mp4"), 100, 30, 10);
        writeIndexedVideo(folder + QStringLiteral("/v200.mp4"), 200, 30, 10);
        writeToneAudio(folder + QStringLiteral("/mic.m4a"), 440, 3.0);
        writeToneAudio(folder + QStringLiteral("/sys.m4a"), 880, 3.0);
    }
};
const Files &files()
{
    static const Files made;
    return made;
}

// A folder of recordings holding hard links to the shared chunks.
QString recordingsFolderWith(const QMap<QString, QString> &links)
{
    const QString folder = scratchDir() + QStringLiteral("/recordings");
    QDir().mkpath(folder);
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        const QString target = folder + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(target).absolutePath());
        EXPECT_EQ(::link(QFile::encodeName(files().folder + QLatin1Char('/') + it.value()).constData(),
                         QFile::encodeName(target).constData()),
                  0);
    }
    return folder;
}

// A signal may come before the wait starts (work that needs no suspension
// finishes at once): count it, or wait for it.
bool received(QSignalSpy &spy, int timeoutMs = 20000)
{
    return waitUntil([&] { return !spy.isEmpty(); }, std::chrono::milliseconds(timeoutMs));
}

const QDateTime kT0 = QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

RecordingSegment row(const QString &id, double start, double end, const QString &file, const QString &type,
                     const QString &display)
{
    RecordingSegment r;
    r.id = id;
    r.displayID = display;
    r.startTime = kT0.addMSecs(qint64(start * 1000));
    r.endTime = kT0.addMSecs(qint64(end * 1000));
    r.filePath = file;
    r.mediaType = type;
    r.codec = type == QLatin1String("audio") ? QStringLiteral("aac") : QStringLiteral("h264");
    return r;
}
RecordingSegment video(const QString &id, double start, double end, const QString &file)
{
    return row(id, start, end, file, QStringLiteral("video"), QStringLiteral("1"));
}
RecordingSegment mic(const QString &id, double start, double end, const QString &file)
{
    return row(id, start, end, file, QStringLiteral("audio"), QStringLiteral("microphone"));
}
RecordingSegment sys(const QString &id, double start, double end, const QString &file)
{
    return row(id, start, end, file, QStringLiteral("audio"), QStringLiteral("system_audio"));
}

struct Timeline
{
    std::unique_ptr<DatabaseManager> database;
    TimelineState state;
    NullAudioOutput *output = nullptr;
    std::unique_ptr<TimelineController> controller;

    Timeline(const QList<RecordingSegment> &rows, const QString &folder, bool openDatabase = true,
             double speed = 2.0)
    {
        database = std::make_unique<DatabaseManager>(scratchDir() + QStringLiteral("/db.sqlite3"));
        if (openDatabase) {
            await(database->openDatabase());
            for (const RecordingSegment &r : rows) {
                await(database->insertRecording(r));
            }
        }
        state.setLoadedRange(TimelineController::loadedRangeAround(kT0, kT0.addDays(1)));
        state.setSelectedTimestamp(kT0.addSecs(1));
        state.setViewportStartTime(kT0.addSecs(-3 * 3600));
        auto null = std::make_unique<NullAudioOutput>(speed);
        output = null.get();
        controller = std::make_unique<TimelineController>(
            &state, TimelineServices{database.get(), [] { return 0.4; }, folder}, std::move(null));
    }

    // Starts the timeline and waits for its composition and player.
    bool start()
    {
        QSignalSpy ready(controller.get(), &TimelineController::compositionReady);
        controller->timelineOnAppear(true);
        return received(ready) && waitUntil([&] { return state.loadState() == TimelineLoadState::ready; });
    }
    bool seekAndShow(const QDateTime &date)
    {
        QSignalSpy done(controller->player(), &CompositionPlayer::seekCompleted);
        controller->seekToTime(date, true, false);
        return waitUntil([&] { return !done.isEmpty() && done.last().first().toBool(); });
    }
    int pictureIndex() const { return readFrameIndex(controller->player()->currentFrame()); }
};

QList<RecordingSegment> standardRows()
{
    return {
        video(QStringLiteral("V1"), 0, 3, QStringLiteral("chunk_1.mp4")),
        // Stored 5 s long, but its file holds 3 s: cut to the file.
        video(QStringLiteral("V2"), 3, 8, QStringLiteral("chunk_2.mp4")),
        mic(QStringLiteral("M1"), 0, 3, QStringLiteral("audio_1.m4a")),
        sys(QStringLiteral("S1"), 0, 3, QStringLiteral("sys_audio_1.m4a")),
        video(QStringLiteral("GONE"), 20, 23, QStringLiteral("chunk_gone.mp4")),
    };
}
QString standardFolder()
{
    return recordingsFolderWith({{QStringLiteral("chunk_1.mp4"), QStringLiteral("v100.mp4")},
                                 {QStringLiteral("chunk_2.mp4"), QStringLiteral("v200.mp4")},
                                 {QStringLiteral("audio_1.m4a"), QStringLiteral("mic.m4a")},
                                 {QStringLiteral("sys_audio_1.m4a"), QStringLiteral("sys.m4a")}});
}

} // namespace

TEST(TimelineController, LoadsRepairsAndBuildsAPlayableComposition)
{
    Timeline timeline(standardRows(), standardFolder());
    ASSERT_TRUE(timeline.start());
    const TimelineState &state = timeline.state;
    EXPECT_EQ(state.recordings().size(), 5);
    ASSERT_EQ(state.effectiveRecordings().size(), 5);
    const auto v2 = std::find_if(state.effectiveRecordings().cbegin(), state.effectiveRecordings().cend(),
                                 [](const RecordingSegment &r) { return r.id == QLatin1String("V2"); });
    ASSERT_NE(v2, state.effectiveRecordings().cend());
    EXPECT_EQ(v2->endTime, kT0.addSecs(6)); // cut to its file
    EXPECT_EQ(state.missingFileRecordingIDs(), QSet<QString>{QStringLiteral("GONE")});
    EXPECT_TRUE(timeline.controller->durationCache().contains(QStringLiteral("V2")));
    EXPECT_EQ(state.compositionBlocks().size(), 5);
    EXPECT_EQ(state.micAudioTrackIDs().size(), 1);
    EXPECT_EQ(state.systemAudioTrackIDs().size(), 1);
    EXPECT_NEAR(state.playerAspectRatio(), 320.0 / 180.0, 1e-6);

    struct Case
    {
        double at;
        int index;
    };
    for (const Case c : {Case{0.5, 105}, Case{2.95, 129}, Case{3.0, 200}, Case{4.55, 215}, Case{1.0, 110}}) {
        SCOPED_TRACE(c.at);
        ASSERT_TRUE(timeline.seekAndShow(kT0.addMSecs(qint64(c.at * 1000))));
        EXPECT_EQ(timeline.pictureIndex(), c.index);
    }
    // The missing chunk: playing is refused with its toast.
    timeline.state.setSelectedTimestamp(kT0.addSecs(21));
    EXPECT_TRUE(timeline.controller->isDataMissingAtSelectedTime());
    timeline.controller->togglePlayPause();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.toastMessage(), QStringLiteral("Recording file not available"));
}

TEST(TimelineController, PlaybackMovesThePlayheadAndEndsWithThePlayState)
{
    Timeline timeline(standardRows(), standardFolder(), true, 4.0);
    ASSERT_TRUE(timeline.start());
    timeline.state.setSelectedTimestamp(kT0.addSecs(4));
    timeline.controller->togglePlayPause();
    ASSERT_TRUE(timeline.state.isPlaying());
    EXPECT_TRUE(timeline.controller->player()->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return timeline.state.selectedTimestamp() > kT0.addMSecs(5500); }));
    // The composition ends with the last chunk that has a file, at 6 s.
    ASSERT_TRUE(waitUntil([&] { return !timeline.state.isPlaying(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(timeline.controller->player()->isPlaying());
    EXPECT_GE(timeline.state.selectedTimestamp(), kT0.addMSecs(5800));
    EXPECT_LE(timeline.state.selectedTimestamp(), kT0.addSecs(6));
}

TEST(TimelineController, ARebuildKeepsPlayingWithTheChosenAudio)
{
    Timeline timeline(standardRows(), standardFolder(), true, 1.0);
    ASSERT_TRUE(timeline.start());
    timeline.state.setAudioTrackMode(AudioTrackMode::micOnly);
    timeline.controller->applyAudioTrackMode(AudioTrackMode::micOnly);
    timeline.controller->togglePlayPause();
    ASSERT_TRUE(timeline.controller->player()->isPlaying());

    QSignalSpy ready(timeline.controller.get(), &TimelineController::compositionReady);
    timeline.controller->scheduleCompositionBuild();
    ASSERT_TRUE(received(ready));
    EXPECT_TRUE(timeline.state.isPlaying());
    EXPECT_TRUE(timeline.controller->player()->isPlaying());
    const AudioVolumeTable mix = timeline.controller->player()->audioMix();
    EXPECT_EQ(mix.value(timeline.state.micAudioTrackIDs().first(), -1), 1.0f);
    EXPECT_EQ(mix.value(timeline.state.systemAudioTrackIDs().first(), -1), 0.0f);
}

TEST(TimelineController, PauseIsAlwaysAllowedAndPlayIsGuarded)
{
    Timeline timeline(standardRows(), standardFolder());
    ASSERT_TRUE(timeline.start());
    timeline.controller->togglePlayPause();
    ASSERT_TRUE(timeline.state.isPlaying());
    // While a new composition is being built, Space still pauses.
    timeline.state.setLoadState(TimelineLoadState::buildingComposition);
    timeline.controller->togglePlayPause();
    EXPECT_FALSE(timeline.state.isPlaying());
    EXPECT_FALSE(timeline.controller->player()->isPlaying());
    // But does not play.
    timeline.controller->togglePlayPause();
    EXPECT_FALSE(timeline.state.isPlaying());
    EXPECT_EQ(timeline.state.toastMessage(), QStringLiteral("Player is loading, please wait..."));
}

TEST(TimelineController, SeekOutsideTheCompositionRebuildsAroundTheTarget)
{
    QList<RecordingSegment> rows = standardRows();
    rows.append(video(QStringLiteral("LATER"), 3 * 3600, 3 * 3600 + 3, QStringLiteral("chunk_later.mp4")));
    const QString folder =
        recordingsFolderWith({{QStringLiteral("chunk_1.mp4"), QStringLiteral("v100.mp4")},
                              {QStringLiteral("chunk_2.mp4"), QStringLiteral("v200.mp4")},
                              {QStringLiteral("chunk_later.mp4"), QStringLiteral("v200.mp4")}});
    Timeline timeline(rows, folder);
    ASSERT_TRUE(timeline.start());
    EXPECT_FALSE(std::any_of(timeline.state.compositionBlocks().cbegin(),
                             timeline.state.compositionBlocks().cend(),
                             [](const VisualBlock &b) { return b.recordingID == QLatin1String("LATER"); }));
    QSignalSpy ready(timeline.controller.get(), &TimelineController::compositionReady);
    timeline.controller->seekToTime(kT0.addSecs(3 * 3600 + 2), true, true);
    EXPECT_EQ(timeline.state.selectedTimestamp(), kT0.addSecs(3 * 3600 + 2));
    ASSERT_TRUE(received(ready));
    ASSERT_EQ(timeline.state.compositionBlocks().size(), 1);
    EXPECT_EQ(timeline.state.compositionBlocks().first().recordingID, QStringLiteral("LATER"));
    ASSERT_TRUE(waitUntil([&] { return timeline.pictureIndex() == 220; }));
}

TEST(TimelineController, ADayOfRecordingsBuildsAComposition)
{
    // About 2,200 rows over a day: 30 s screen chunks with audio beside them.
    QList<RecordingSegment> rows;
    QMap<QString, QString> links;
    for (int i = 0; i < 734; ++i) {
        const double start = i * 40.0 - 4 * 3600;
        const QString n = QString::number(i);
        rows.append(video(QStringLiteral("V") + n, start, start + 30,
                          QStringLiteral("chunk_") + n + QStringLiteral(".mp4")));
        rows.append(mic(QStringLiteral("M") + n, start, start + 30,
                        QStringLiteral("audio_") + n + QStringLiteral(".m4a")));
        rows.append(sys(QStringLiteral("S") + n, start, start + 30,
                        QStringLiteral("sys_audio_") + n + QStringLiteral(".m4a")));
        links.insert(QStringLiteral("chunk_") + n + QStringLiteral(".mp4"), QStringLiteral("v100.mp4"));
        links.insert(QStringLiteral("audio_") + n + QStringLiteral(".m4a"), QStringLiteral("mic.m4a"));
        links.insert(QStringLiteral("sys_audio_") + n + QStringLiteral(".m4a"), QStringLiteral("sys.m4a"));
    }
    Timeline timeline(rows, recordingsFolderWith(links));
    ASSERT_TRUE(timeline.start());
    EXPECT_EQ(timeline.state.recordings().size(), 2202);
    // Two hours of 40 s steps around the selection, three rows each.
    EXPECT_GE(timeline.state.compositionBlocks().size(), 500);
    const Composition &composition = *timeline.controller->player()->composition();
    EXPECT_EQ(composition.tracksOfType(CompositionMediaType::Video).size(), 1);
    EXPECT_TRUE(timeline.state.missingFileRecordingIDs().isEmpty());
    // Old rows of a long list are not measured, so they keep their stored
    // 30 s; the composition takes only the 3 s their files hold.
    EXPECT_EQ(timeline.state.effectiveRecordings()[0].startTime.msecsTo(
                  timeline.state.effectiveRecordings()[0].endTime),
              30000);
    for (const CompositionSegment &segment :
         composition.tracksOfType(CompositionMediaType::Video).first()->segments) {
        ASSERT_EQ(segment.duration, 3 * kCompositionTicksPerSecond);
    }
}

TEST(TimelineController, UnforcedLoadsInsideTheDebounceRunOnceAfterIt)
{
    ManualClock clock(kT0.addDays(1));
    Clock::setCurrent(&clock);
    {
        Timeline timeline(standardRows(), standardFolder());
        QSignalSpy loaded(timeline.controller.get(), &TimelineController::recordingsLoaded);
        // A load that starts says so at once: the state turns to loadingData.
        int started = 0;
        QObject::connect(&timeline.state, &TimelineState::loadStateChanged, [&] {
            started += timeline.state.loadState() == TimelineLoadState::loadingData ? 1 : 0;
        });
        const auto loadsStarted = [&] { return started; };
        timeline.state.setLoadState(TimelineLoadState::ready);
        timeline.controller->loadRecordings(false);
        ASSERT_TRUE(received(loaded));
        clock.advance(std::chrono::milliseconds(500));
        timeline.controller->loadRecordings(false); // inside 2 s: deferred, not dropped
        timeline.controller->loadRecordings(false);
        EXPECT_EQ(loadsStarted(), 1);
        clock.advance(std::chrono::milliseconds(1400));
        EXPECT_EQ(loadsStarted(), 1);
        clock.advance(std::chrono::milliseconds(200)); // 2 s after the first load
        EXPECT_EQ(loadsStarted(), 2);                  // the two requests ran once
        ASSERT_TRUE(waitUntil([&] { return loaded.size() == 2; }));
        clock.advance(std::chrono::milliseconds(5000));
        EXPECT_EQ(loadsStarted(), 2);
    }
    Clock::setCurrent(nullptr);
}

TEST(TimelineController, TheLoadedRangeIsNeverReversed)
{
    const QDateTime now = kT0;
    const DateRange usual = TimelineController::loadedRangeAround(now.addSecs(-3600), now);
    EXPECT_EQ(usual.lower, now.addSecs(-3600 - 43200));
    EXPECT_EQ(usual.upper, now);
    // Stored dates a day ahead of a clock that was set back.
    const DateRange back = TimelineController::loadedRangeAround(now.addDays(1), now);
    EXPECT_LE(back.lower, back.upper);
    EXPECT_EQ(back.upper, now);
    EXPECT_EQ(back.lower, now.addSecs(-43200));
}

TEST(TimelineController, JumpToADayLandsOnThatDaysFirstRecording)
{
    const QDateTime dayStart(QDate(2026, 3, 4), QTime(0, 0));
    auto at = [&](qint64 seconds) { return kT0.secsTo(dayStart.addSecs(seconds)); };
    const QList<RecordingSegment> rows = {
        video(QStringLiteral("EVE"), at(-120), at(120), QStringLiteral("a.mp4")), // 23:58 the evening before
        video(QStringLiteral("MORNING"), at(9 * 3600), at(9 * 3600 + 3), QStringLiteral("b.mp4")),
        video(QStringLiteral("NEXT"), at(86400), at(86400 + 3), QStringLiteral("c.mp4")), // the next midnight
    };
    Timeline timeline(rows, standardFolder());
    auto jump = timeline.controller->jumpToDay(dayStart.addSecs(12 * 3600));
    ASSERT_TRUE(waitUntil([&] { return jump.isReady(); }));
    EXPECT_EQ(timeline.state.selectedTimestamp(), dayStart.addSecs(9 * 3600));
    EXPECT_FALSE(timeline.state.isCalendarPresented());

    auto empty = timeline.controller->jumpToDay(dayStart.addDays(-5));
    ASSERT_TRUE(waitUntil([&] { return empty.isReady(); }));
    EXPECT_EQ(timeline.state.selectedTimestamp(), dayStart.addDays(-5));
}

TEST(TimelineController, AStoreErrorIsShownAsAnErrorNotAsNoRecordings)
{
    Timeline broken({}, standardFolder(), false); // the database was never opened
    auto jump = broken.controller->jumpToLatestRecording();
    ASSERT_TRUE(waitUntil([&] { return jump.isReady(); }));
    EXPECT_TRUE(broken.state.toastMessage().startsWith(QStringLiteral("Cannot read recordings: ")))
        << broken.state.toastMessage().toStdString();

    Timeline empty({}, standardFolder());
    auto none = empty.controller->jumpToLatestRecording();
    ASSERT_TRUE(waitUntil([&] { return none.isReady(); }));
    EXPECT_EQ(empty.state.toastMessage(), QStringLiteral("No recordings"));
}

TEST(TimelineController, CalendarMetadataKeepsTranscriptIDsAddedMeanwhile)
{
    Timeline timeline(standardRows(), standardFolder());
    Transcript line;
    line.recordingID = QStringLiteral("M1");
    line.startOffset = 0.5;
    line.endOffset = 1.5;
    line.text = QStringLiteral("Hello there");
    line.createdAt = kT0;
    await(timeline.database->insertTranscript(line));
    // A transcription update arrives while the metadata is being read.
    timeline.state.setRecordingIDsWithTranscripts({QStringLiteral("S1")});
    QSignalSpy refresh(timeline.controller.get(), &TimelineController::visualBlocksRefreshRequested);
    timeline.controller->loadCalendarMetadata();
    ASSERT_TRUE(received(refresh));
    EXPECT_EQ(timeline.state.recordingIDsWithTranscripts(),
              (QSet<QString>{QStringLiteral("M1"), QStringLiteral("S1")}));
    EXPECT_EQ(timeline.state.availableRecordingDates(),
              QSet<QDateTime>{QDateTime(kT0.toLocalTime().date(), QTime(0, 0))});
    EXPECT_EQ(timeline.state.firstRecordingDate(), kT0);
}

TEST(TimelineController, TranscriptionUpdatesMarkTheRecordingAndRefreshTheOpenPanel)
{
    Timeline timeline(standardRows(), standardFolder());
    timeline.state.setRecordings(standardRows());
    QSignalSpy refresh(timeline.controller.get(), &TimelineController::visualBlocksRefreshRequested);

    // The panel is closed: the recording is only marked, once.
    EventBus::instance().post(events::TranscriptionUpdated,
                              {{QStringLiteral("recordingID"), QStringLiteral("S1")}});
    EventBus::instance().post(events::TranscriptionUpdated,
                              {{QStringLiteral("recordingID"), QStringLiteral("S1")}});
    EXPECT_EQ(timeline.state.recordingIDsWithTranscripts(), QSet<QString>{QStringLiteral("S1")});
    EXPECT_EQ(refresh.size(), 1);

    timeline.controller->transcripts()->openTranscriptPanel(QStringLiteral("M1"));
    ASSERT_TRUE(waitUntil([&] {
        return timeline.state.transcriptPlaceholder() == QLatin1String("No transcription available");
    }));
    Transcript line;
    line.recordingID = QStringLiteral("M1");
    line.startOffset = 0.5;
    line.endOffset = 1.5;
    line.text = QStringLiteral("Now it is here");
    line.createdAt = kT0;
    await(timeline.database->insertTranscript(line));
    EventBus::instance().post(events::TranscriptionUpdated,
                              {{QStringLiteral("recordingID"), QStringLiteral("M1")}});
    ASSERT_TRUE(waitUntil([&] { return timeline.state.transcriptLines().size() == 1; }));
    EXPECT_EQ(timeline.state.transcriptLines().first().speaker, QStringLiteral("Mic"));
    EXPECT_TRUE(timeline.state.recordingIDsWithTranscripts().contains(QStringLiteral("M1")));
}
