// Reading our own chunk files back: frames at times, audio in blocks, probing,
// and refusal of everything that is not a sound MP4/M4A file.
#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/AlacEncoder.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/AudioReader.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace quelton;
using namespace quelton::test;

namespace {

struct CodecCase
{
    const char *name;
    VideoEncoder::Codec codec;
};

class FrameReaderRoundTrip : public ::testing::TestWithParam<CodecCase>
{
protected:
    static constexpr int kFrameRate = 5;
    static constexpr int kFrames = 32;
    const QSize kSize{320, 240};

    QString makeFile()
    {
        const QString path =
            scratchFile(QStringLiteral("coded_%1.mp4").arg(QString::fromLatin1(GetParam().name)));
        if (!QFile::exists(path)) {
            writeCodedVideo(path, GetParam().codec, kSize, kFrameRate, kFrames, 20);
        }
        return path;
    }
};

} // namespace

TEST_P(FrameReaderRoundTrip, EveryFrameComesBackAtItsTime)
{
    const QString path = makeFile();
    FrameReader reader(path);
    EXPECT_EQ(reader.videoSize(), kSize);
    EXPECT_NEAR(reader.durationSeconds(), double(kFrames) / kFrameRate, 0.01);

    // Forward in order, at each frame's start and in the middle of its interval.
    for (int i = 0; i < kFrames; ++i) {
        const double start = double(i) / kFrameRate;
        const auto atStart = reader.frameAt(start);
        EXPECT_EQ(readFrameIndex(atStart.image), i) << "at " << start;
        EXPECT_NEAR(atStart.timeSeconds, start, 1e-6);
        const auto inside = reader.frameAt(start + 0.5 / kFrameRate);
        EXPECT_EQ(readFrameIndex(inside.image), i) << "inside frame " << i;
    }
    EXPECT_EQ(reader.seekCount(), 0); // times only increased: decoded on without a jump

    // Forward with gaps: a jump only when a key frame lies ahead of the next frame.
    FrameReader skipping(path);
    EXPECT_EQ(readFrameIndex(skipping.frameAt(0.2 / kFrameRate).image), 0);
    EXPECT_EQ(readFrameIndex(skipping.frameAt(25.0 / kFrameRate).image), 25); // key frame at 20
    EXPECT_EQ(skipping.seekCount(), 1);
    EXPECT_EQ(readFrameIndex(skipping.frameAt(27.0 / kFrameRate).image), 27);
    EXPECT_EQ(skipping.seekCount(), 1);

    // Random order: backwards and across key frames.
    std::mt19937 generator(7);
    for (int n = 0; n < 20; ++n) {
        const int i = int(generator() % kFrames);
        const auto frame = reader.frameAt(double(i) / kFrameRate + 0.01);
        EXPECT_EQ(readFrameIndex(frame.image), i);
    }
    // Before the start and past the end: the first and the last frame.
    EXPECT_EQ(readFrameIndex(reader.frameAt(-3).image), 0);
    EXPECT_EQ(readFrameIndex(reader.frameAt(1000).image), kFrames - 1);
}

TEST_P(FrameReaderRoundTrip, ToleranceAndScaling)
{
    const QString path = makeFile();
    FrameReader reader(path);
    FrameReader::Options options;
    options.toleranceBeforeSeconds = 3.0;
    options.maxSize = QSize(100, 100);
    const double t = 5.1; // frame 25; the key frame before it is frame 20 at 4.0 s
    const auto frame = reader.frameAt(t, options);
    EXPECT_GE(frame.timeSeconds, t - 3.0);
    EXPECT_LE(frame.timeSeconds, t);
    EXPECT_EQ(readFrameIndex(frame.image), int(std::lround(frame.timeSeconds * kFrameRate)));
    EXPECT_EQ(frame.image.size(), QSize(100, 75));
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameReaderRoundTrip,
                         ::testing::Values(CodecCase{"h264", VideoEncoder::Codec::H264},
                                           CodecCase{"hevc", VideoEncoder::Codec::Hevc}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MediaProbe, DescribesTracksAndCachesByFileState)
{
    const QString path = scratchFile(QStringLiteral("probe.mp4"));
    writeCodedVideo(path, VideoEncoder::Codec::H264, QSize(160, 120), 2, 6);
    MediaProbe::clearCache();
    const MediaInfo info = MediaProbe::probe(path);
    EXPECT_EQ(info.videoTrackCount, 1);
    EXPECT_EQ(info.audioTrackCount, 0);
    EXPECT_EQ(info.videoSize, QSize(160, 120));
    EXPECT_EQ(info.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(info.rotationDegrees, 0);
    EXPECT_NEAR(info.durationSeconds, 3.0, 0.01);
    EXPECT_EQ(MediaProbe::cachedCount(), 1);
    MediaProbe::probe(path);
    EXPECT_EQ(MediaProbe::cachedCount(), 1);

    // A rewritten file is probed again.
    writeCodedVideo(path, VideoEncoder::Codec::H264, QSize(160, 120), 2, 12);
    EXPECT_NEAR(MediaProbe::probe(path).durationSeconds, 6.0, 0.01);
}

TEST(MediaProbe, RotationIsReportedAndApplied)
{
    const QString plain = scratchFile(QStringLiteral("unrotated.mp4"));
    const QString rotated = scratchFile(QStringLiteral("rotated.mp4"));
    writeCodedVideo(plain, VideoEncoder::Codec::H264, QSize(160, 120), 2, 2);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg command line not installed";
    }
    ASSERT_EQ(runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", plain, "-c", "copy",
                                                    "-metadata:s:v:0", "rotate=90", rotated}),
              0);
    // ffprobe prints the display matrix's counter-clockwise angle; viewers
    // (and the ffmpeg command line) turn the picture by its opposite.
    const FfprobeOutput probed =
        ffprobe(rotated, {"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation"});
    ASSERT_TRUE(probed.clean);
    const int counterClockwise = probed.lines.value(0).toInt();
    const int expected = ((-counterClockwise) % 360 + 360) % 360;
    ASSERT_TRUE(expected == 90 || expected == 270);
    EXPECT_EQ(MediaProbe::probe(rotated).rotationDegrees, expected);
    FrameReader reader(rotated);
    EXPECT_EQ(reader.frameAt(0).image.size(), QSize(120, 160));
}

TEST(AudioReader, AppleLosslessComesBackBitExact)
{
    const QString path = scratchFile(QStringLiteral("lossless.m4a"));
    const int frames = 48000 * 2 + 1234;
    const std::vector<int16_t> pcm = randomStereoPcm(frames, 11);
    {
        AlacEncoder encoder(path);
        // Odd block sizes, as capture delivers them.
        int offset = 0;
        for (int block : {1, 480, 4095, 4097, 10000}) {
            while (offset < frames) {
                const int n = std::min(block, frames - offset);
                QByteArray bytes(reinterpret_cast<const char *>(pcm.data() + offset * 2), n * 4);
                encoder.write(PcmBuffer::interleaved({48000, 2, SampleFormat::Int16, true}, bytes));
                offset += n;
                if (block != 10000) {
                    break;
                }
            }
        }
        encoder.finish();
    }
    const MediaInfo info = MediaProbe::probe(path);
    EXPECT_EQ(info.audioCodec, QStringLiteral("alac"));
    EXPECT_EQ(info.audioSampleRate, 48000);
    EXPECT_EQ(info.audioChannels, 2);

    AudioReader reader(path, {48000, 2, SampleFormat::Int16, true});
    std::vector<int16_t> decoded;
    std::vector<int16_t> block(2 * 3000);
    while (const int64_t got = reader.read(std::span<int16_t>(block))) {
        decoded.insert(decoded.end(), block.begin(), block.begin() + got * 2);
    }
    EXPECT_TRUE(reader.atEnd());
    ASSERT_EQ(decoded.size(), pcm.size());
    EXPECT_TRUE(decoded == pcm);
}

// Stretches of digital silence (whole frames of zeros reuse one encoded
// packet) between sound, with a single non-zero sample inside a silent
// stretch and a silent tail shorter than a frame: the file decodes whole and
// bit-exact, through our reader and through the ffmpeg program.
TEST(AudioReader, SilenceBetweenSoundComesBackBitExact)
{
    const QString path = scratchFile(QStringLiteral("silences.m4a"));
    std::vector<int16_t> pcm;
    auto append = [&pcm](const std::vector<int16_t> &part) {
        pcm.insert(pcm.end(), part.begin(), part.end());
    };
    append(randomStereoPcm(48000, 3));
    append(std::vector<int16_t>(2 * 48000 * 3, 0));
    pcm[pcm.size() - 2 * 30000 + 1] = 1; // one sample of the right channel, mid-frame
    append(randomStereoPcm(24000, 4));
    append(std::vector<int16_t>(2 * (4096 * 5 + 1000), 0));
    const int frames = int(pcm.size() / 2);
    {
        AlacEncoder encoder(path);
        for (int offset = 0; offset < frames; offset += 1920) {
            const int n = std::min(1920, frames - offset);
            QByteArray bytes(reinterpret_cast<const char *>(pcm.data() + offset * 2), n * 4);
            encoder.write(PcmBuffer::interleaved({48000, 2, SampleFormat::Int16, true}, bytes));
        }
        encoder.finish();
    }

    AudioReader reader(path, {48000, 2, SampleFormat::Int16, true});
    std::vector<int16_t> decoded;
    std::vector<int16_t> block(2 * 3000);
    while (const int64_t got = reader.read(std::span<int16_t>(block))) {
        decoded.insert(decoded.end(), block.begin(), block.begin() + got * 2);
    }
    ASSERT_EQ(decoded.size(), pcm.size());
    EXPECT_TRUE(decoded == pcm);

    const QString raw = scratchFile(QStringLiteral("silences.raw"));
    ASSERT_EQ(runProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                          QStringLiteral("-y"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                          QStringLiteral("s16le"), raw}),
              0);
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(size_t(bytes.size()), pcm.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.constData(), pcm.data(), size_t(bytes.size())), 0);
}

TEST(AudioReader, ResamplesToSpeechFormatInBlocks)
{
    // 2 s of a 440 Hz tone at 44.1 kHz mono, read back as 16 kHz mono float.
    const QString path = scratchFile(QStringLiteral("tone.m4a"));
    {
        AlacEncoder encoder(path, 44100, 1);
        QByteArray bytes(44100 * 2 * 2, Qt::Uninitialized);
        auto *samples = reinterpret_cast<int16_t *>(bytes.data());
        for (int i = 0; i < 44100 * 2; ++i) {
            samples[i] = int16_t(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        }
        encoder.write(PcmBuffer::interleaved({44100, 1, SampleFormat::Int16, true}, bytes));
        encoder.finish();
    }
    AudioReader reader(path, {16000, 1, SampleFormat::Float32, true});
    std::vector<float> all;
    for (;;) {
        const PcmBuffer block = reader.readBlock(1600);
        if (block.frameCount == 0) {
            break;
        }
        EXPECT_LE(block.frameCount, 1600);
        const auto *samples = reinterpret_cast<const float *>(block.planes.first().constData());
        all.insert(all.end(), samples, samples + block.frameCount);
    }
    EXPECT_NEAR(double(all.size()), 32000.0, 40.0);
    int crossings = 0;
    for (size_t i = 1000; i < 31000; ++i) {
        crossings += (all[i - 1] < 0) != (all[i] < 0);
    }
    EXPECT_NEAR(crossings, 2 * 440 * 30000 / 16000, 4); // frequency kept
}

TEST(AudioConverter, SpreadsMonoAtFullLevelAndAveragesStereo)
{
    AudioConverter up({48000, 1, SampleFormat::Float32, true}, {48000, 2, SampleFormat::Int16, false});
    const float mono[4] = {0.5f, -0.25f, 0.f, 1.f};
    const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(mono)};
    const PcmBuffer stereo = up.convert(planes, 4);
    ASSERT_EQ(stereo.frameCount, 4);
    const auto *left = reinterpret_cast<const int16_t *>(stereo.planes[0].constData());
    const auto *right = reinterpret_cast<const int16_t *>(stereo.planes[1].constData());
    EXPECT_EQ(left[0], 16384);
    EXPECT_EQ(right[0], 16384);
    EXPECT_EQ(left[1], -8192);

    AudioConverter down({48000, 2, SampleFormat::Int16, true}, {48000, 1, SampleFormat::Int16, true});
    const int16_t interleaved[4] = {1000, 3000, -200, 200};
    const uint8_t *source[1] = {reinterpret_cast<const uint8_t *>(interleaved)};
    const PcmBuffer monoOut = down.convert(source, 2);
    ASSERT_EQ(monoOut.frameCount, 2);
    EXPECT_EQ(reinterpret_cast<const int16_t *>(monoOut.planes[0].constData())[0], 2000);
    EXPECT_EQ(reinterpret_cast<const int16_t *>(monoOut.planes[0].constData())[1], 0);
}

// ---- Files that must be refused with a clear error, never a crash ----

namespace {

struct BadFile
{
    const char *name;
    std::function<void(const QString &)> make;
    MediaError::Kind kind;
};

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An .m4a whose index (moov, written last) is cut off.
void makeM4aWithoutIndex(const QString &path)
{
    const QString whole = path + QStringLiteral(".whole.m4a");
    {
        AlacEncoder encoder(whole);
        const auto pcm = randomStereoPcm(48000, 3);
        encoder.write(
            PcmBuffer::interleaved({48000, 2, SampleFormat::Int16, true},
                                   QByteArray(reinterpret_cast<const char *>(pcm.data()), 48000 * 4)));
        encoder.finish();
    }
    const QByteArray bytes = readAll(whole);
    const qsizetype moov = bytes.lastIndexOf("moov");
    ASSERT_GT(moov, 4);
    writeBytes(path, bytes.left(moov - 4));
}

} // namespace

TEST(BadFiles, AreRefusedWithAClearError)
{
    const std::vector<BadFile> cases = {
        {"empty.mp4", [](const QString &p) { writeBytes(p, {}); }, MediaError::Kind::EmptyFile},
        {"random.mp4",
         [](const QString &p) {
             std::mt19937 generator(5);
             QByteArray bytes(64 * 1024, Qt::Uninitialized);
             for (char &c : bytes) {
                 c = char(generator());
             }
             writeBytes(p, bytes);
         },
         MediaError::Kind::UnsupportedFormat},
        {"text.m4a", [](const QString &p) { writeBytes(p, QByteArray("just some notes\n").repeated(100)); },
         MediaError::Kind::UnsupportedFormat},
        {"noindex.m4a", makeM4aWithoutIndex, MediaError::Kind::InvalidData},
        {"missing.mp4", [](const QString &) {}, MediaError::Kind::FileNotFound},
        {"folder.mp4", [](const QString &p) { QDir().mkpath(p); }, MediaError::Kind::NotARegularFile},
    };
    for (const BadFile &bad : cases) {
        SCOPED_TRACE(bad.name);
        const QString path = scratchFile(QStringLiteral("bad_%1").arg(QString::fromLatin1(bad.name)));
        bad.make(path);
        for (int reader = 0; reader < 3; ++reader) {
            try {
                if (reader == 0) {
                    MediaProbe::probe(path);
                } else if (reader == 1) {
                    FrameReader frames(path);
                } else {
                    AudioReader audio(path, {16000, 1, SampleFormat::Float32, true});
                }
                ADD_FAILURE() << "opened by reader " << reader;
            } catch (const MediaError &error) {
                EXPECT_EQ(error.kind(), bad.kind) << error.what();
                if (bad.kind != MediaError::Kind::FileNotFound) {
                    EXPECT_TRUE(error.message().contains(QStringLiteral("bad_"))) << error.what();
                }
            }
        }
    }
}

TEST(BadFiles, OtherContainersAreRefusedEvenWhenFfmpegCouldReadThem)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg command line not installed";
    }
    const QString path = scratchFile(QStringLiteral("really_matroska.mp4"));
    ASSERT_EQ(runProgram(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=2", "-t", "1",
                          "-f", "matroska", path}),
              0);
    EXPECT_THROW(FrameReader reader(path), MediaError);
}

TEST(BadFiles, TruncatedFragmentedVideoNeverCrashes)
{
    const QString whole = scratchFile(QStringLiteral("whole.mp4"));
    writeCodedVideo(whole, VideoEncoder::Codec::H264, QSize(160, 120), 4, 40, 8);
    const QByteArray bytes = readAll(whole);
    for (int percent : {1, 5, 20, 33, 50, 77, 95, 99}) {
        SCOPED_TRACE(percent);
        const QString path =
            scratchFile(QStringLiteral("cut_%1_a:b.mp4").arg(percent)); // a colon is just a character
        writeBytes(path, bytes.left(bytes.size() * percent / 100));
        try {
            FrameReader reader(path);
            int decoded = 0;
            for (int i = 0; i < 40; ++i) {
                try {
                    decoded += readFrameIndex(reader.frameAt(i / 4.0).image) >= 0;
                } catch (const MediaError &) {
                }
            }
            if (percent >= 50) {
                EXPECT_GT(decoded, 0);
            }
        } catch (const MediaError &error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}
