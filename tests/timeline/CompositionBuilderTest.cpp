// The composition build on files made by the real writers: tracks by family,
// durations against files, track reuse within 0.01 s, counters of failures.
#include "../playback/PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "timeline/CompositionBuilder.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QDateTime kT0 = QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

struct Files
{
    QString folder = scratchDir();
    Files()
    {
        writeIndexedVideo(folder + QStringLiteral("/chunk_2s.mp4"), 0, 20, 10);
        writeToneAudio(folder + QStringLiteral("/audio_1.m4a"), 440, 1.0);
        QFile::copy(folder + QStringLiteral("/audio_1.m4a"), folder + QStringLiteral("/mic_sys_chunk_1.m4a"));
        QFile::copy(folder + QStringLiteral("/audio_1.m4a"), folder + QStringLiteral("/upper.M4A"));
        QFile damaged(folder + QStringLiteral("/damaged.mp4"));
        damaged.open(QIODevice::WriteOnly);
        damaged.write(QByteArray(1000, 'x'));
    }
};
const Files &files()
{
    static const Files made;
    return made;
}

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
    return r;
}

// Blocks on a 10-units-a-second axis, at the rows' own times.
CompositionBuilder::Result build(const QList<RecordingSegment> &rows, const QStringList &blockIDs,
                                 CancelToken token = {})
{
    QList<VisualBlock> blocks;
    for (const QString &id : blockIDs) {
        VisualBlock block;
        block.recordingID = id;
        for (const RecordingSegment &r : rows) {
            if (r.id == id) {
                block.startTime = r.startTime;
                block.endTime = r.endTime;
                block.start = kT0.msecsTo(r.startTime) / 100.0;
                block.width = r.startTime.msecsTo(r.endTime) / 100.0;
            }
        }
        blocks.append(block);
    }
    auto lookup = [rows](const QString &id) -> std::optional<RecordingSegment> {
        for (const RecordingSegment &r : rows) {
            if (r.id == id) {
                return r;
            }
        }
        return std::nullopt;
    };
    std::optional<CompositionBuilder::Result> result;
    auto task = CompositionBuilder::build(blocks, 10, lookup, token, files().folder);
    task.then([&](CompositionBuilder::Result r) { result = std::move(r); });
    if (!waitUntil([&] { return result.has_value(); })) {
        ADD_FAILURE() << "the build did not end";
        return {};
    }
    return *result;
}

QList<int64_t> durations(const Composition &composition, CompositionMediaType type)
{
    QList<int64_t> out;
    for (const CompositionTrack *track : composition.tracksOfType(type)) {
        for (const CompositionSegment &segment : track->segments) {
            out.append(segment.duration);
        }
    }
    return out;
}

} // namespace

TEST(CompositionBuilder, InsertsEachFileAtItsBlockForNoLongerThanRowOrFile)
{
    const QList<RecordingSegment> rows = {
        row(QStringLiteral("LONGROW"), 0, 2.6, QStringLiteral("chunk_2s.mp4"), QStringLiteral("video"),
            QStringLiteral("1")),
        row(QStringLiteral("SHORTROW"), 10, 11.5, QStringLiteral("chunk_2s.mp4"), QStringLiteral("video"),
            QStringLiteral("1")),
        row(QStringLiteral("MIC"), 0, 1, QStringLiteral("audio_1.m4a"), QStringLiteral("audio"),
            QStringLiteral("microphone")),
        // A microphone row whose file name says system audio is system audio.
        row(QStringLiteral("NAMED"), 0, 1, QStringLiteral("mic_sys_chunk_1.m4a"), QStringLiteral("audio"),
            QStringLiteral("microphone")),
        // A "video" row with an upper-case M4A file is an audio file.
        row(QStringLiteral("UPPER"), 5, 6, QStringLiteral("upper.M4A"), QStringLiteral("video"),
            QStringLiteral("1")),
    };
    const auto result = build(rows, {"LONGROW", "SHORTROW", "MIC", "NAMED", "UPPER"});
    ASSERT_TRUE(result.composition);
    EXPECT_EQ(result.insertedCount, 5);
    EXPECT_EQ(durations(*result.composition, CompositionMediaType::Video), (QList<int64_t>{1200, 900}));
    // MIC and UPPER (display 1 is not system audio) share a track: they do not overlap.
    ASSERT_EQ(result.micTrackIDs.size(), 1);
    EXPECT_EQ(result.composition->trackWithID(result.micTrackIDs.first())->segments.size(), 2);
    ASSERT_EQ(result.systemTrackIDs.size(), 1);
    EXPECT_EQ(result.composition->trackWithID(result.systemTrackIDs.first())->segments.first().filePath,
              files().folder + QStringLiteral("/mic_sys_chunk_1.m4a"));
    const CompositionTrack *video = result.composition->tracksOfType(CompositionMediaType::Video).first();
    EXPECT_EQ(video->segments[1].targetStart, 6000); // block start 100 units / 10 a second = 10 s
}

TEST(CompositionBuilder, OverlapsOpenTracksOnlyBeyondTheTolerance)
{
    struct Case
    {
        double secondStart;
        int videoTracks;
    };
    for (const Case c : {Case{0, 2}, Case{1.995, 1}, Case{1.98, 2}, Case{2.0, 1}}) {
        SCOPED_TRACE(c.secondStart);
        const QList<RecordingSegment> rows = {
            row(QStringLiteral("A"), 0, 2, QStringLiteral("chunk_2s.mp4"), QStringLiteral("video"),
                QStringLiteral("1")),
            row(QStringLiteral("B"), c.secondStart, c.secondStart + 2, QStringLiteral("chunk_2s.mp4"),
                QStringLiteral("video"), QStringLiteral("2")),
        };
        const auto result = build(rows, {"A", "B"});
        EXPECT_EQ(result.composition->tracksOfType(CompositionMediaType::Video).size(), c.videoTracks);
    }
}

TEST(CompositionBuilder, CountsFailuresAndNeverStops)
{
    const QList<RecordingSegment> rows = {
        row(QStringLiteral("MISSING"), 0, 1, QStringLiteral("nowhere.mp4"), QStringLiteral("video"),
            QStringLiteral("1")),
        row(QStringLiteral("DAMAGED"), 1, 2, QStringLiteral("damaged.mp4"), QStringLiteral("video"),
            QStringLiteral("1")),
        row(QStringLiteral("GOOD"), 2, 3, QStringLiteral("audio_1.m4a"), QStringLiteral("audio"),
            QStringLiteral("microphone")),
    };
    const auto failing = build(rows, {"", "UNKNOWN", "MISSING", "DAMAGED"});
    EXPECT_EQ(failing.noSegment, 2);
    EXPECT_EQ(failing.noFile, 1);
    EXPECT_EQ(failing.assetError, 1);
    EXPECT_EQ(failing.insertedCount, 0);
    ASSERT_TRUE(failing.composition);
    EXPECT_TRUE(failing.composition->isEmpty());

    const auto mixed = build(rows, {"MISSING", "GOOD", "DAMAGED"});
    EXPECT_EQ(mixed.insertedCount, 1);

    const auto empty = build(rows, {});
    ASSERT_TRUE(empty.composition);
    EXPECT_TRUE(empty.composition->isEmpty());

    CancelToken cancelled;
    cancelled.cancel();
    const auto dropped = build(rows, {"GOOD"}, cancelled);
    EXPECT_TRUE(dropped.cancelled);
    EXPECT_FALSE(dropped.composition);
}
