// The screen chunk writer on real files: frames come back at their times,
// re-timing follows the capture clock, odd sizes, back-pressure, finish
// errors, and a writer killed mid-chunk leaves a readable file.
#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include "core/Clock.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/VideoEncoder.h"
#include "recording/VideoChunkWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <cstring>

using namespace quelton;
using namespace quelton::test;
using namespace std::chrono_literals;

namespace {

RecordingSettings settingsFor(int frameRate, VideoCodec codec)
{
    RecordingSettings settings;
    settings.frameRate = frameRate;
    settings.codec = codec;
    settings.bitrate = 300000;
    return settings;
}

DisplayInfo displayOf(int width, int height)
{
    return DisplayInfo::fromDisplay(7, width, height);
}

RecordingSegment finishWriter(VideoChunkWriter &writer)
{
    return await(writer.finish());
}

// Packet times, durations and key flags as the ffmpeg tools see them.
struct PacketInfo
{
    double pts;
    double duration;
    bool key;
};

std::vector<PacketInfo> probePackets(const QString &path)
{
    std::vector<PacketInfo> packets;
    for (const QByteArray &line :
         ffprobe(path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time,flags"})
             .lines) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 3) {
            packets.push_back({fields[0].toDouble(), fields[1].toDouble(), fields[2].contains('K')});
        }
    }
    return packets;
}

bool haveFfprobe()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

class ManualClockScope
{
public:
    ManualClockScope() { Clock::setCurrent(&clock); }
    ~ManualClockScope() { Clock::setCurrent(nullptr); }
    ManualClock clock;
};

} // namespace

class VideoChunkWriterCodecs : public ::testing::TestWithParam<VideoCodec>
{};

TEST_P(VideoChunkWriterCodecs, ColourCodedFramesComeBackAtTheirTimes)
{
    ManualClockScope clockScope;
    const QDateTime arrival = clockScope.clock.now();
    const QString path = scratchFile(QStringLiteral("roundtrip_%1.mp4").arg(rawValue(GetParam())));
    const int frameRate = 2;
    const int frames = 45; // key frames at least every 20 frames
    VideoChunkWriter writer(path, settingsFor(frameRate, GetParam()), displayOf(320, 240));
    writer.start();
    const auto base = 5000s; // capture clock: any monotonic origin
    for (int i = 0; i < frames; ++i) {
        writer.append(makeCodedFrame(QSize(320, 240), i), base + i * 500ms);
    }
    const RecordingSegment segment = finishWriter(writer);

    EXPECT_EQ(segment.displayID, QStringLiteral("7"));
    EXPECT_EQ(segment.filePath, QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(segment.fileSize, QFileInfo(path).size());
    EXPECT_EQ(segment.width, 320);
    EXPECT_EQ(segment.height, 240);
    EXPECT_EQ(segment.frameRate, frameRate);
    EXPECT_EQ(segment.codec, rawValue(GetParam()));
    EXPECT_EQ(segment.mediaType, QStringLiteral("video"));
    EXPECT_EQ(segment.startTime, arrival);
    EXPECT_EQ(segment.endTime, arrival.addMSecs(44 * 500)); // the last frame's time, not its end
    EXPECT_NEAR(MediaProbe::probe(path).durationSeconds, 44 * 0.5, 0.01) << "file and row end together";
    EXPECT_EQ(writer.counters().appended, frames);

    FrameReader reader(path);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(readFrameIndex(reader.frameAt(i * 0.5 + 0.25).image), i) << "frame " << i;
    }
    EXPECT_TRUE(QFile(path).open(QIODevice::ReadOnly));

    if (haveFfprobe()) {
        const auto packets = probePackets(path);
        ASSERT_EQ(int(packets.size()), frames);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_GT(packets[i].duration, 0.0) << "packet " << i;
            if (i > 0) {
                EXPECT_GT(packets[i].pts, packets[i - 1].pts);
            }
            EXPECT_EQ(packets[i].key, i % (frameRate * 10) == 0) << "packet " << i;
        }
        EXPECT_TRUE(packets.front().key);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoChunkWriterCodecs,
                         ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto &info) { return rawValue(info.param).toStdString(); });

TEST(VideoChunkWriter, OneFramePerSecondWithRepeatedFramesKeepsItsTimes)
{
    ManualClockScope clockScope;
    const QString path = scratchFile(QStringLiteral("one_fps.mp4"));
    VideoChunkWriter writer(path, settingsFor(1, VideoCodec::h264), displayOf(160, 120));
    writer.start();
    // Capture times 100.0, 100.4, a repeated frame carrying 100.4 again,
    // 101.0 (behind the repeat), 103.0, and one older than all of them.
    const std::vector<std::chrono::milliseconds> capture = {100000ms, 100400ms, 100400ms,
                                                            101000ms, 103000ms, 99000ms};
    const std::vector<int> pictures = {0, 1, 1, 2, 3, 4};
    for (size_t i = 0; i < capture.size(); ++i) {
        writer.append(makeCodedFrame(QSize(160, 120), pictures[i]), capture[i]);
    }
    const RecordingSegment segment = finishWriter(writer);
    const std::vector<double> expected = {0.0, 0.4, 1.4, 2.4, 3.0, 4.0};
    EXPECT_EQ(segment.endTime, segment.startTime.addMSecs(4000));
    // The file ends where its row does: the last picture is not held a
    // whole frame (a second here) past the row's end.
    EXPECT_NEAR(MediaProbe::probe(path).durationSeconds, 4.0, 0.01);

    FrameReader reader(path);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto frame = reader.frameAt(expected[i]);
        EXPECT_NEAR(frame.timeSeconds, expected[i], 1e-3) << "frame " << i;
        EXPECT_EQ(readFrameIndex(frame.image), pictures[i]) << "frame " << i;
    }
    if (haveFfprobe()) {
        const auto packets = probePackets(path);
        ASSERT_EQ(packets.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(packets[i].pts, expected[i], 1e-3);
        }
    }
}

TEST(VideoChunkWriter, StartTimeOverrideIsUsedOnlyWhenNotLater)
{
    ManualClockScope clockScope;
    const QDateTime now = clockScope.clock.now();
    for (const int offsetSeconds : {-5, +5}) {
        SCOPED_TRACE(offsetSeconds);
        const QString path = scratchFile(QStringLiteral("override_%1.mp4").arg(offsetSeconds));
        VideoChunkWriter writer(path, settingsFor(1, VideoCodec::h264), displayOf(64, 64),
                                now.addSecs(offsetSeconds));
        writer.start();
        writer.append(makeCodedFrame(QSize(64, 64), 1), 1s);
        const RecordingSegment segment = finishWriter(writer);
        EXPECT_EQ(segment.startTime, offsetSeconds < 0 ? now.addSecs(offsetSeconds) : now);
        EXPECT_EQ(segment.endTime, now); // one frame: the end is the finish time
    }
}

TEST(VideoChunkWriter, OddAndScaledCaptureSizes)
{
    struct Case
    {
        QSize display;
        QSize maxResolution;
        QSize captured; // what the capture service hands in: scaledCaptureSize
        QSize decoded;
    };
    const std::vector<Case> cases = {
        {{321, 241}, {1920, 1080}, {321, 241}, {320, 240}}, // fits: odd sides lose one pixel
        {{1001, 500}, {400, 300}, {400, 198}, {400, 198}},  // scaled down, made even
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display.width());
        const QString path = scratchFile(QStringLiteral("size_%1.mp4").arg(c.display.width()));
        RecordingSettings settings = settingsFor(2, VideoCodec::hevc);
        settings.maxResolutionWidth = c.maxResolution.width();
        settings.maxResolutionHeight = c.maxResolution.height();
        VideoChunkWriter writer(path, settings, displayOf(c.display.width(), c.display.height()));
        writer.start();
        for (int i = 0; i < 6; ++i) {
            writer.append(makeCodedFrame(c.captured, i), i * 500ms);
        }
        const RecordingSegment segment = finishWriter(writer);
        EXPECT_EQ(segment.width, c.display.width());
        EXPECT_EQ(segment.height, c.display.height());
        EXPECT_EQ(MediaProbe::probe(path).videoSize, c.decoded);
        FrameReader reader(path);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(readFrameIndex(reader.frameAt(i * 0.5).image), i);
        }
    }
}

TEST(VideoChunkWriter, DropsFramesWhenTheEncoderFallsBehind)
{
    const QString path = scratchFile(QStringLiteral("burst.mp4"));
    VideoChunkWriter writer(path, settingsFor(30, VideoCodec::hevc), displayOf(1280, 720));
    writer.start();
    const int handed = 60; // 220 MB of pictures handed in at once
    const QImage picture = makeCodedFrame(QSize(1280, 720), 1);
    for (int i = 0; i < handed; ++i) {
        writer.append(picture.copy(), i * 33ms);
    }
    finishWriter(writer);
    const auto counters = writer.counters();
    EXPECT_GE(counters.appended, 1);
    EXPECT_GT(counters.dropped, 0);
    EXPECT_EQ(counters.appended + counters.dropped + counters.failed, handed);
    EXPECT_EQ(counters.failed, 0);
}

TEST(VideoChunkWriter, FinishFailures)
{
    // Not started, or finished twice: notRecording at once.
    VideoChunkWriter idle(scratchFile(QStringLiteral("idle.mp4")), settingsFor(1, VideoCodec::h264),
                          displayOf(64, 64));
    try {
        idle.finish().waitForFinished();
        ADD_FAILURE() << "finished a writer that never started";
    } catch (const VideoWriterError &error) {
        EXPECT_EQ(error.kind(), VideoWriterError::Kind::notRecording);
        EXPECT_STREQ(error.what(), "Not currently recording");
    }

    // A second finish while the first is still running: notRecording, the first completes.
    VideoChunkWriter twice(scratchFile(QStringLiteral("twice.mp4")), settingsFor(1, VideoCodec::h264),
                           displayOf(64, 64));
    twice.start();
    twice.append(makeCodedFrame(QSize(64, 64), 3), 0s);
    QFuture<RecordingSegment> first = twice.finish();
    EXPECT_THROW(twice.finish().waitForFinished(), VideoWriterError);
    EXPECT_EQ(await(first).mediaType, QStringLiteral("video"));

    // No frame at all: an error, and no empty file left behind.
    const QString emptyPath = scratchFile(QStringLiteral("no_frames.mp4"));
    VideoChunkWriter empty(emptyPath, settingsFor(1, VideoCodec::h264), displayOf(64, 64));
    empty.start();
    EXPECT_THROW(finishWriter(empty), MediaError);
    EXPECT_FALSE(QFile::exists(emptyPath));
    EXPECT_THROW(finishWriter(empty), VideoWriterError);

    // A folder that does not exist: start fails with the file's own error.
    VideoChunkWriter nowhere(scratchFile(QStringLiteral("missing/folder/chunk.mp4")),
                             settingsFor(1, VideoCodec::h264), displayOf(64, 64));
    EXPECT_THROW(nowhere.start(), MediaError);
    EXPECT_FALSE(nowhere.isRecording());
}

// ---- A writer killed in the middle of a chunk ----

namespace {
constexpr const char *kChildPathVariable = "QUELTON_TEST_KILLED_WRITER_PATH";
}

// Runs only as the child of KilledWriterLeavesReadableFile: writes frames,
// reports when the first fragment is on disk, then waits to be killed.
TEST(VideoChunkWriterChild, WritesUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildPathVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs as a child process only";
    }
    auto *writer = new VideoChunkWriter(path, settingsFor(2, VideoCodec::h264), displayOf(160, 120));
    writer->start();
    for (int i = 0; i < 35; ++i) { // key frames at 0 and 20: one whole fragment, one open
        writer->append(makeCodedFrame(QSize(160, 120), i), i * 500ms);
    }
    // Ready once every frame of the first key-frame interval reads back from the file
    // (the muxer may cut it into several fragments).
    const bool fragmentWritten = waitUntil(
        [&] {
            if (completeFragments(path) < 1)
                return false;
            try {
                return readFrameIndex(FrameReader(path).frameAt(19 * 0.5).image) == 19;
            } catch (const std::exception &) {
                return false; // not readable yet
            }
        },
        20s);
    printf("%s\n", fragmentWritten ? "READY" : "TIMEOUT");
    fflush(stdout);
    std::getchar(); // blocks until the parent kills this process (or itself goes away)
}

TEST(VideoChunkWriter, KilledWriterLeavesReadableFile)
{
    const QString path = scratchFile(QStringLiteral("killed.mp4"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildPathVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=VideoChunkWriterChild.WritesUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains("READY") || output.contains("TIMEOUT") ||
                   child.state() == QProcess::NotRunning;
        },
        30s));
    ASSERT_TRUE(output.contains("READY")) << output.toStdString();
    child.kill(); // SIGKILL: no trailer, no clean-up
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    FrameReader reader(path);
    for (int i = 0; i < 20; ++i) { // every frame of the finished fragment
        const auto frame = reader.frameAt(i * 0.5);
        EXPECT_EQ(readFrameIndex(frame.image), i) << "frame " << i;
        EXPECT_NEAR(frame.timeSeconds, i * 0.5, 1e-3);
    }
    EXPECT_EQ(readFrameIndex(reader.frameAt(2.0).image), 4); // and back again, without an index at the end
}

// The same picture handed in again is encoded without being converted again;
// new pictures in the very same memory (a reused capture buffer) are
// converted anew.
TEST(VideoEncoder, ARepeatedPictureAndANewPictureInTheSameMemoryComeBackAsThemselves)
{
    const QString path = scratchFile(QStringLiteral("repeated_picture.mp4"));
    VideoEncoder::Config config;
    config.codec = VideoEncoder::Codec::Hevc;
    config.captureSize = QSize(160, 120);
    config.frameRate = 2;
    config.bitrate = 300000;
    config.keyFrameInterval = 20;
    const QImage first = makeCodedFrame(config.captureSize, 1);
    const QImage second = makeCodedFrame(config.captureSize, 2);
    std::vector<uchar> memory(size_t(first.sizeInBytes()));
    auto pictureIn = [&](const QImage &contents) {
        std::memcpy(memory.data(), contents.constBits(), memory.size());
        return QImage(memory.data(), contents.width(), contents.height(), contents.bytesPerLine(),
                      QImage::Format_RGB32);
    };
    {
        VideoEncoder encoder(path, config);
        const int64_t tick = encoder.ticksPerFrame();
        const QImage shown = pictureIn(first);
        encoder.encode(shown, 0, tick);
        encoder.encode(shown, tick, tick);
        encoder.encode(pictureIn(second), 2 * tick, tick);
        encoder.encode(pictureIn(first), 3 * tick, tick);
        encoder.finish();
    }
    FrameReader reader(path);
    const std::vector<int> expected = {1, 1, 2, 1};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(readFrameIndex(reader.frameAt(i * 0.5 + 0.25).image), expected[i]) << "frame " << i;
}

// An unchanging screen: the capture hands the same picture in every second.
// Repeats do not reach the encoder, except after a second and then every ten;
// every second of the file still shows the picture that was on screen, the file
// lasts as long as its row, and ffprobe decodes it whole.
TEST(VideoChunkWriter, HeldPicturesShowAtEverySecondAndTheFileDecodesWhole)
{
    ManualClockScope clockScope;
    const QString path = scratchFile(QStringLiteral("held_pictures.mp4"));
    VideoChunkWriter writer(path, settingsFor(1, VideoCodec::hevc), displayOf(160, 120));
    writer.start();
    // Picture 1 for 0–14 s, picture 2 for 15–23 s, picture 3 at 24 s and
    // held until the end (30 s).
    const QImage first = makeCodedFrame(QSize(160, 120), 1);
    const QImage second = makeCodedFrame(QSize(160, 120), 2);
    const QImage third = makeCodedFrame(QSize(160, 120), 3);
    auto shownAt = [](int at) { return at < 15 ? 1 : at < 24 ? 2 : 3; };
    for (int s = 0; s <= 30; ++s) {
        const QImage &picture = s < 15 ? first : s < 24 ? second : third;
        writer.append(picture, 200s + std::chrono::seconds(s));
    }
    const RecordingSegment segment = finishWriter(writer);
    EXPECT_EQ(segment.endTime, segment.startTime.addSecs(30));
    EXPECT_EQ(writer.counters().appended, 31);
    EXPECT_NEAR(MediaProbe::probe(path).durationSeconds, 30.0, 0.01) << "file and row end together";

    FrameReader reader(path);
    for (int s = 0; s < 30; ++s) {
        for (const double offset : {0.0, 0.5}) {
            EXPECT_EQ(readFrameIndex(reader.frameAt(s + offset).image), shownAt(s)) << "at " << s + offset;
        }
    }
    EXPECT_EQ(readFrameIndex(reader.frameAt(3.0).image), 1) << "and back again";

    if (haveFfprobe()) {
        // Samples at 0, 1 (the first picture written out early), 11 (held
        // ten seconds more), 15 and 24.
        const auto packets = probePackets(path);
        const std::vector<double> starts = {0.0, 1.0, 11.0, 15.0, 24.0};
        ASSERT_EQ(packets.size(), starts.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_NEAR(packets[i].pts, starts[i], 1e-3) << "packet " << i;
        }
        const FfprobeOutput frames = ffprobe(
            path, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
        EXPECT_TRUE(frames.clean);
        ASSERT_EQ(frames.lines.size(), 1);
        EXPECT_EQ(frames.lines.front().trimmed().toInt(), 5);
    }
}

// A picture held for a long time reaches the disk while the writer is still
// open, so a killed writer loses at most the last ten seconds of it.
TEST(VideoEncoder, APictureHeldTenSecondsIsOnDiskBeforeTheFinish)
{
    const QString path = scratchFile(QStringLiteral("held_on_disk.mp4"));
    const QString copy = scratchFile(QStringLiteral("held_on_disk_copy.mp4"));
    VideoEncoder::Config config;
    config.codec = VideoEncoder::Codec::H264;
    config.captureSize = QSize(160, 120);
    config.frameRate = 1;
    config.bitrate = 300000;
    config.keyFrameInterval = 10;
    VideoEncoder encoder(path, config);
    const int64_t tick = encoder.ticksPerFrame();
    const QImage shown = makeCodedFrame(config.captureSize, 5);
    for (int s = 0; s <= 12; ++s) {
        encoder.encode(shown, s * tick, tick);
    }
    EXPECT_EQ(encoder.repeatsSkipped(), 10); // encoded again at 1 s and at 11 s
    // What a kill would leave: the file as it is now, without a trailer.
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(path, copy));
    EXPECT_GE(MediaProbe::probe(copy).durationSeconds, 9.99);
    FrameReader reader(copy);
    EXPECT_EQ(readFrameIndex(reader.frameAt(9.5).image), 5);
    encoder.finish();
}
