// The audio chunk writer on real files: any PCM layout becomes 48 kHz 16-bit
// stereo Apple Lossless on a sample clock, failures are reported as such,
// and a writer killed mid-chunk leaves all but its last second readable.
#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include "core/Clock.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "recording/AudioChunkWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace quelton;
using namespace quelton::test;
using namespace std::chrono_literals;

namespace {

PcmBuffer int16Stereo(const int16_t *samples, int frames)
{
    return PcmBuffer::interleaved({48000, 2, SampleFormat::Int16, true},
                                  QByteArray(reinterpret_cast<const char *>(samples), frames * 4));
}

PcmBuffer floatMonoTone(int rate, int frames, int offset)
{
    QByteArray bytes(frames * 4, Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        samples[i] = 0.4f * float(std::sin(2 * M_PI * 300 * (offset + i) / rate));
    }
    return PcmBuffer::interleaved({rate, 1, SampleFormat::Float32, true}, bytes);
}

std::vector<int16_t> readAllInt16Stereo(const QString &path)
{
    AudioReader reader(path, {48000, 2, SampleFormat::Int16, true});
    std::vector<int16_t> all;
    std::vector<int16_t> block(8192);
    while (const int64_t got = reader.read(std::span<int16_t>(block))) {
        all.insert(all.end(), block.begin(), block.begin() + got * 2);
    }
    return all;
}

} // namespace

TEST(AudioChunkWriter, StereoInt16At48kComesBackBitExact)
{
    Clock::setCurrent(nullptr);
    const QString path = scratchFile(QStringLiteral("audio_exact.m4a"));
    const std::vector<int16_t> pcm = randomStereoPcm(480 * 250 + 17, 21); // 2.5 s
    AudioChunkWriter writer(path);
    writer.start();
    int offset = 0;
    const int total = int(pcm.size() / 2);
    while (offset < total) {
        const int n = std::min(480, total - offset);
        writer.append(int16Stereo(pcm.data() + offset * 2, n));
        offset += n;
    }
    const AudioChunkWriter::Result result = await(writer.finish());
    EXPECT_EQ(result.fileSize, QFileInfo(path).size());
    EXPECT_LE(result.startTime, result.endTime);
    EXPECT_EQ(writer.totalSamplesWritten(), total);

    const MediaInfo info = MediaProbe::probe(path);
    EXPECT_EQ(info.audioCodec, QStringLiteral("alac"));
    EXPECT_EQ(info.audioSampleRate, 48000);
    EXPECT_EQ(info.audioChannels, 2);
    EXPECT_TRUE(readAllInt16Stereo(path) == pcm);
}

// Buffers reach the writer's queue in batches; a chunk shorter than one
// batch still keeps every sample.
TEST(AudioChunkWriter, AChunkShorterThanOneHandOffKeepsEverySample)
{
    const QString path = scratchFile(QStringLiteral("audio_short.m4a"));
    const std::vector<int16_t> pcm = randomStereoPcm(3 * 480, 8); // 30 ms
    AudioChunkWriter writer(path);
    writer.start();
    for (int offset = 0; offset < 3 * 480; offset += 480) {
        writer.append(int16Stereo(pcm.data() + offset * 2, 480));
    }
    await(writer.finish());
    EXPECT_EQ(writer.totalSamplesWritten(), 3 * 480);
    EXPECT_TRUE(readAllInt16Stereo(path) == pcm);
}

TEST(AudioChunkWriter, AnyLayoutBecomesStereo48kOnASampleClock)
{
    const QString path = scratchFile(QStringLiteral("audio_mixed.m4a"));
    AudioChunkWriter writer(path);
    writer.start();
    // 1 s of 44.1 kHz mono float in odd blocks, then the source switches to
    // 48 kHz planar int32 stereo for 0.5 s (another device mid-chunk).
    int offset = 0;
    for (int block : {441, 1000, 4410, 30000, 8249}) {
        writer.append(floatMonoTone(44100, block, offset));
        offset += block;
    }
    PcmBuffer planar;
    planar.format = {48000, 2, SampleFormat::Int32, false};
    planar.frameCount = 24000;
    for (int channel = 0; channel < 2; ++channel) {
        QByteArray plane(24000 * 4, Qt::Uninitialized);
        auto *samples = reinterpret_cast<int32_t *>(plane.data());
        for (int i = 0; i < 24000; ++i) {
            samples[i] = int32_t(0.3 * INT32_MAX * std::sin(2 * M_PI * 500 * i / 48000.0));
        }
        planar.planes.append(plane);
    }
    writer.append(planar);
    // A damaged block (shorter than it claims) is skipped; later blocks still count.
    PcmBuffer broken = floatMonoTone(48000, 100, 0);
    broken.frameCount = 1000;
    writer.append(broken);
    writer.append(int16Stereo(std::vector<int16_t>(960, 0).data(), 480));
    await(writer.finish());

    const std::vector<int16_t> decoded = readAllInt16Stereo(path);
    EXPECT_EQ(int64_t(decoded.size() / 2), writer.totalSamplesWritten());
    // 1 s resampled from 44.1 kHz, 0.5 s, then 480 frames: no gap and no overlap.
    EXPECT_NEAR(double(writer.totalSamplesWritten()), 48000 + 24000 + 480, 64);
    // The mono part is on both channels at full level.
    int16_t peakLeft = 0;
    for (size_t i = 2000; i < 2 * 40000; i += 2) {
        EXPECT_EQ(decoded[i], decoded[i + 1]);
        peakLeft = std::max(peakLeft, decoded[i]);
    }
    EXPECT_NEAR(peakLeft, 0.4 * 32767, 400);
}

TEST(AudioChunkWriter, ChunkWithoutSamplesLeavesNoFile)
{
    const QString path = scratchFile(QStringLiteral("audio_silent.m4a"));
    AudioChunkWriter writer(path);
    writer.start();
    EXPECT_TRUE(QFile::exists(path));
    try {
        await(writer.finish());
        ADD_FAILURE() << "an empty chunk was reported as good";
    } catch (const AudioWriterError &error) {
        EXPECT_EQ(error.kind(), AudioWriterError::Kind::noSamples);
    }
    EXPECT_FALSE(QFile::exists(path));
    // Finished already, or never started: notRecording at once.
    EXPECT_THROW(writer.finish().waitForFinished(), AudioWriterError);
    AudioChunkWriter never(scratchFile(QStringLiteral("never.m4a")));
    EXPECT_FALSE(never.isRecording());
    EXPECT_THROW(never.finish().waitForFinished(), AudioWriterError);
}

TEST(AudioChunkWriter, FailedWritingIsReportedWithItsReason)
{
    std::atomic<int> failures = 0;
    // The file may grow to 64 kB only: writes beyond fail with "File too large".
    const QString path = scratchFile(QStringLiteral("audio_too_large.m4a"));
    struct rlimit saved
    {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    AudioChunkWriter writer(path);
    writer.setFailureHandler([&](const QString &) { ++failures; });
    writer.start();
    const std::vector<int16_t> pcm = randomStereoPcm(48000, 4); // incompressible
    for (int i = 0; i < 3; ++i) {
        writer.append(int16Stereo(pcm.data(), 48000));
    }
    QString reason;
    try {
        await(writer.finish());
    } catch (const AudioWriterError &error) {
        EXPECT_EQ(error.kind(), AudioWriterError::Kind::writeFailed);
        reason = QString::fromUtf8(error.what());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(failures.load(), 1) << "the first failed write is reported once, at once";

    EXPECT_TRUE(reason.contains(QStringLiteral("File too large"))) << reason.toStdString();
    // The fragments written before the failure are kept for the engine to save.
    EXPECT_GT(MediaProbe::probe(path).durationSeconds, 0.0);
}

TEST(AudioChunkWriter, FullDiskFailsAtStartWithItsReason)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full";
    }
    AudioChunkWriter writer(QStringLiteral("/dev/full")); // every write: "No space left on device"
    try {
        writer.start();
        ADD_FAILURE() << "started on a full disk";
    } catch (const MediaError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("No space left on device"))) << error.what();
    }
    EXPECT_FALSE(writer.isRecording());
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).exists()); // only regular files are ever removed
}

TEST(AudioChunkWriter, StartFailsForAFolderThatDoesNotExist)
{
    AudioChunkWriter writer(scratchFile(QStringLiteral("no/such/folder/audio.m4a")));
    EXPECT_THROW(writer.start(), MediaError);
    EXPECT_FALSE(writer.isRecording());
}

// ---- A writer killed in the middle of a chunk ----

namespace {
constexpr const char *kChildPathVariable = "QUELTON_TEST_KILLED_AUDIO_PATH";
constexpr int kKilledSeconds = 4;
constexpr unsigned kKilledSeed = 77;
} // namespace

// Runs only as the child of KilledWriterKeepsAllButTheLastSecond: writes
// audio, reports when three fragments are on disk, then waits to be killed.
TEST(AudioChunkWriterChild, WritesUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildPathVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs as a child process only";
    }
    auto *writer = new AudioChunkWriter(path); // never finished: the kill ends it
    writer->start();
    const std::vector<int16_t> pcm = randomStereoPcm(48000 * kKilledSeconds, kKilledSeed);
    for (int offset = 0; offset < 48000 * kKilledSeconds; offset += 480) {
        writer->append(int16Stereo(pcm.data() + offset * 2, 480));
    }
    // Three fragments of a second each are cut; the last second stays in
    // memory until the next packet or the finish.
    const bool written = waitUntil([&] { return completeFragments(path) >= 3; }, 20s);
    printf("%s\n", written ? "READY" : "TIMEOUT");
    fflush(stdout);
    std::getchar(); // blocks until the parent kills this process (or itself goes away)
}

// The whole chunk used to be lost at a kill (no index at the end). Now every
// fragment on disk reads back, through the probe and the reader alike.
TEST(AudioChunkWriter, KilledWriterKeepsAllButTheLastSecond)
{
    const QString path = scratchFile(QStringLiteral("killed.m4a"));
    QFile::remove(path);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildPathVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=AudioChunkWriterChild.WritesUntilKilled"});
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

    const MediaInfo info = MediaProbe::probe(path);
    EXPECT_EQ(info.audioCodec, QStringLiteral("alac"));
    EXPECT_GE(info.durationSeconds, kKilledSeconds - 2.1);

    // At least the two fragments before the last one on disk read back whole.
    const std::vector<int16_t> decoded = readAllInt16Stereo(path);
    const std::vector<int16_t> pcm = randomStereoPcm(48000 * kKilledSeconds, kKilledSeed);
    ASSERT_GE(decoded.size(), size_t(2 * 48000 * (kKilledSeconds - 2.1)));
    ASSERT_LE(decoded.size(), pcm.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pcm.begin())) << "the kept part is bit-exact";
}

// A finished file is fragmented too (a fragment at least every second), and
// a reader can start anywhere in it.
TEST(AudioChunkWriter, FinishedFileIsFragmentedAndSeekable)
{
    const QString path = scratchFile(QStringLiteral("fragments.m4a"));
    const std::vector<int16_t> pcm = randomStereoPcm(48000 * 3, 5);
    AudioChunkWriter writer(path);
    writer.start();
    for (int offset = 0; offset < 48000 * 3; offset += 4800) {
        writer.append(int16Stereo(pcm.data() + offset * 2, 4800));
    }
    await(writer.finish());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_GE(file.readAll().count("moof"), 3);
    EXPECT_NEAR(MediaProbe::probe(path).durationSeconds, 3.0, 0.01);
    EXPECT_TRUE(readAllInt16Stereo(path) == pcm);
}
