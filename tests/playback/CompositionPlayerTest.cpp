// The composition player on chunks made by the real writers: pictures after
// seeks, the audio mix, gapless audio across chunk boundaries, files shorter
// than their segment, unreadable files, seek generations, the end.
#include "../media/MediaFixtures.h"
#include "PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/CompositionPlayer.h"
#include "platform/media/NullAudioOutput.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace quelton;
using namespace quelton::test;

namespace {

// Two 2 s screen chunks at 10 fps (indices 100.. and 200..) and 2 s tones:
// 440 Hz on the microphone track, 880 Hz on the system-audio track.
struct Chunks
{
    QString videoA = scratchFile(QStringLiteral("chunk_a.mp4"));
    QString videoB = scratchFile(QStringLiteral("chunk_b.mp4"));
    QString mic = scratchFile(QStringLiteral("audio_a.m4a"));
    QString system = scratchFile(QStringLiteral("sys_audio_a.m4a"));
    QString micFirst = scratchFile(QStringLiteral("audio_first.m4a"));
    QString micSecond = scratchFile(QStringLiteral("audio_second.m4a"));

    Chunks()
    {
        writeIndexedVideo(videoA, 100, 20, 10);
        writeIndexedVideo(videoB, 200, 20, 10);
        writeToneAudio(mic, 440, 2.0);
        writeToneAudio(system, 880, 2.0);
        // One continuous 440 Hz tone cut into two 1 s chunks.
        writeToneAudio(micFirst, 440, 1.0, 0.0);
        writeToneAudio(micSecond, 440, 1.0, 1.0);
    }
};

const Chunks &chunks()
{
    static const Chunks made;
    return made;
}

struct Fixture
{
    NullAudioOutput *output = nullptr;
    std::unique_ptr<CompositionPlayer> player;

    explicit Fixture(double speed = 1.0)
    {
        auto null = std::make_unique<NullAudioOutput>(speed);
        null->setCaptureEnabled(true);
        output = null.get();
        player = std::make_unique<CompositionPlayer>(std::move(null));
    }

    void load(const Composition &composition)
    {
        QSignalSpy ready(player.get(), &CompositionPlayer::statusChanged);
        player->setComposition(std::make_shared<const Composition>(composition));
        ASSERT_TRUE(waitUntil([&] { return player->status() == CompositionPlayer::Status::ReadyToPlay; }));
    }

    // Seeks and waits for the completion; returns the finished flag.
    bool seekAndWait(double seconds, double tolerance = 0)
    {
        std::optional<bool> finished;
        player->seek(ticksFromSeconds(seconds), tolerance, tolerance, [&](bool f) { finished = f; });
        waitUntil([&] { return finished.has_value(); });
        return finished.value_or(false);
    }

    // Plays until the clock passes `seconds`, then pauses.
    void playUntil(double seconds)
    {
        player->play();
        waitUntil([&] { return player->currentSeconds() >= seconds || !player->isPlaying(); },
                  std::chrono::seconds(20));
        player->pause();
    }
};

Composition twoChunkVideo()
{
    Composition composition;
    const int32_t video = composition.addTrack(CompositionMediaType::Video);
    composition.insertTimeRange(video, ticksFromSeconds(2.0), chunks().videoA, 0, 0);
    // An empty second between the two chunks.
    composition.insertTimeRange(video, ticksFromSeconds(2.0), chunks().videoB, 0, ticksFromSeconds(3.0));
    return composition;
}

} // namespace

TEST(CompositionPlayer, EverySeekShowsThePictureAtThatTime)
{
    Fixture fixture;
    fixture.load(twoChunkVideo());
    EXPECT_EQ(fixture.player->presentationSize(), QSize(320, 180));
    struct Case
    {
        double seconds;
        int index; // -1: black
    };
    const Case cases[] = {
        {0.0, 100},
        {0.05, 100},
        {0.1, 101},
        {0.55, 105},
        {1.99, 119},
        {1.2, 112},
        {0.3, 103},
        {2.0, -1},
        {2.7, -1},
        {3.0, 200},
        {3.45, 204},
        {4.0, 210},
        {5.0, 219}, // the end shows the last
                    // picture
        {0.0, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_TRUE(fixture.seekAndWait(c.seconds));
        const QImage frame = fixture.player->currentFrame();
        if (c.index < 0) {
            EXPECT_TRUE(frame.isNull());
        } else {
            EXPECT_EQ(readFrameIndex(frame), c.index);
        }
        EXPECT_NEAR(fixture.player->currentSeconds(), c.seconds, 1.0 / 600);
    }
}

TEST(CompositionPlayer, TolerantSeekShowsAPictureOfThatChunkQuickly)
{
    Fixture fixture;
    fixture.load(twoChunkVideo());
    ASSERT_TRUE(fixture.seekAndWait(3.75, CompositionPlayer::kInfiniteTolerance));
    const int index = readFrameIndex(fixture.player->currentFrame());
    EXPECT_GE(index, 200);
    EXPECT_LE(index, 219);
    EXPECT_NEAR(fixture.player->currentSeconds(), 3.75, 1.0 / 600); // audio goes on exactly there
}

TEST(CompositionPlayer, SupersededSeekCompletesUnfinished)
{
    Fixture fixture;
    fixture.load(twoChunkVideo());
    std::vector<std::pair<int, bool>> completions;
    for (int i = 0; i < 3; ++i) {
        fixture.player->seek(ticksFromSeconds(i == 2 ? 3.5 : 0.5 + i), 0, 0, [&, i](bool finished) {
            completions.push_back({i, finished});
        });
    }
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 3; }));
    std::sort(completions.begin(), completions.end());
    EXPECT_EQ(completions[0], std::make_pair(0, false));
    EXPECT_EQ(completions[1], std::make_pair(1, false));
    EXPECT_EQ(completions[2], std::make_pair(2, true));
    EXPECT_EQ(readFrameIndex(fixture.player->currentFrame()), 200 + 5);
}

TEST(CompositionPlayer, TheMixPlaysTheChosenTracks)
{
    Composition composition;
    const int32_t mic = composition.addTrack(CompositionMediaType::Audio);
    const int32_t system = composition.addTrack(CompositionMediaType::Audio);
    composition.insertTimeRange(mic, ticksFromSeconds(2.0), chunks().mic, 0, 0);
    composition.insertTimeRange(system, ticksFromSeconds(2.0), chunks().system, 0, 0);

    struct Case
    {
        float micVolume;
        float systemVolume;
    };
    for (const Case c : {Case{1, 1}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(QStringLiteral("mic %1 system %2").arg(c.micVolume).arg(c.systemVolume).toStdString());
        Fixture fixture(4.0);
        fixture.load(composition);
        EXPECT_TRUE(fixture.player->presentationSize().isEmpty()); // audio only
        fixture.player->setAudioMix({{mic, c.micVolume}, {system, c.systemVolume}});
        ASSERT_TRUE(fixture.seekAndWait(0.2));
        fixture.playUntil(0.8);
        const auto runs = fixture.output->captured();
        ASSERT_FALSE(runs.isEmpty());
        const std::vector<float> left = leftChannel(runs.last(), 0, 24000);
        ASSERT_GE(left.size(), 24000u);
        const double power440 = goertzelPower(left.data(), left.size(), 440);
        const double power880 = goertzelPower(left.data(), left.size(), 880);
        EXPECT_EQ(power440 > 0.03, c.micVolume > 0) << power440;
        EXPECT_EQ(power880 > 0.03, c.systemVolume > 0) << power880;
        EXPECT_LT(std::min(power440, power880), c.micVolume > 0 && c.systemVolume > 0 ? 1.0 : 1e-4);
    }
}

TEST(CompositionPlayer, AudioCrossesChunkBoundariesWithNoGapOrRepeat)
{
    Composition composition;
    const int32_t mic = composition.addTrack(CompositionMediaType::Audio);
    composition.insertTimeRange(mic, ticksFromSeconds(1.0), chunks().micFirst, 0, 0);
    composition.insertTimeRange(mic, ticksFromSeconds(1.0), chunks().micSecond, 0, ticksFromSeconds(1.0));
    Fixture fixture(4.0);
    fixture.load(composition);
    ASSERT_TRUE(fixture.seekAndWait(0.6));
    fixture.playUntil(1.5);
    const std::vector<float> left = leftChannel(fixture.output->captured().last());
    ASSERT_GE(left.size(), size_t(0.8 * 48000));
    // Sample n of the run is the continuous tone at 0.6 s + n / 48000.
    double worst = 0;
    for (size_t n = 0; n < size_t(0.8 * 48000); ++n) {
        worst = std::max(worst, double(std::abs(left[n] - toneSample(440, 0.6 + double(n) / 48000))));
    }
    EXPECT_LT(worst, 1e-3); // 16-bit lossless: only rounding
}

TEST(CompositionPlayer, AFileShorterThanItsSegmentIsPaddedWithSilence)
{
    Composition composition;
    const int32_t mic = composition.addTrack(CompositionMediaType::Audio);
    // The 1 s file stands for 1.5 s; the next one follows at 1.5 s.
    composition.insertTimeRange(mic, ticksFromSeconds(1.5), chunks().micFirst, 0, 0);
    composition.insertTimeRange(mic, ticksFromSeconds(1.0), chunks().micSecond, 0, ticksFromSeconds(1.5));
    Fixture fixture(4.0);
    fixture.load(composition);
    ASSERT_TRUE(fixture.seekAndWait(0.8));
    fixture.playUntil(1.8);
    const std::vector<float> left = leftChannel(fixture.output->captured().last());
    ASSERT_GE(left.size(), size_t(48000));
    auto rms = [&](double from, double to) {
        double sum = 0;
        const size_t a = size_t((from - 0.8) * 48000), b = size_t((to - 0.8) * 48000);
        for (size_t i = a; i < b; ++i) {
            sum += double(left[i]) * left[i];
        }
        return std::sqrt(sum / double(b - a));
    };
    EXPECT_GT(rms(0.8, 0.99), 0.3);
    EXPECT_LT(rms(1.01, 1.49), 1e-6);
    EXPECT_GT(rms(1.51, 1.79), 0.3);
    // The second chunk begins with its own first sample at 1.5 s.
    const size_t at = size_t(0.7 * 48000);
    for (size_t n = 0; n < 1000; ++n) {
        ASSERT_NEAR(left[at + n], toneSample(440, 1.0 + double(n) / 48000), 1e-3) << n;
    }
}

TEST(CompositionPlayer, MissingOrDamagedFilesGiveBlackAndSilenceNotAStop)
{
    const QString damaged = scratchFile(QStringLiteral("damaged.mp4"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    Composition composition;
    const int32_t video = composition.addTrack(CompositionMediaType::Video);
    const int32_t mic = composition.addTrack(CompositionMediaType::Audio);
    composition.insertTimeRange(video, ticksFromSeconds(0.5), scratchFile(QStringLiteral("missing.mp4")), 0,
                                0);
    composition.insertTimeRange(video, ticksFromSeconds(0.5), damaged, 0, ticksFromSeconds(0.5));
    composition.insertTimeRange(video, ticksFromSeconds(1.0), chunks().videoA, 0, ticksFromSeconds(1.0));
    composition.insertTimeRange(mic, ticksFromSeconds(1.0), scratchFile(QStringLiteral("missing.m4a")), 0, 0);
    composition.insertTimeRange(mic, ticksFromSeconds(1.0), chunks().micSecond, 0, ticksFromSeconds(1.0));

    Fixture fixture(4.0);
    QSignalSpy failures(fixture.player.get(), &CompositionPlayer::segmentFailed);
    fixture.load(composition);
    ASSERT_TRUE(fixture.seekAndWait(0.25));
    EXPECT_TRUE(fixture.player->currentFrame().isNull());
    QSignalSpy ended(fixture.player.get(), &CompositionPlayer::playbackEnded);
    fixture.player->play();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(fixture.player->currentTicks(), fixture.player->durationTicks());
    EXPECT_GE(readFrameIndex(fixture.player->currentFrame()), 100); // the good chunk was shown
    ASSERT_TRUE(waitUntil([&] { return failures.size() >= 3; }));
    const auto runs = fixture.output->captured();
    const std::vector<float> left = leftChannel(runs.last());
    // Silence for the missing audio chunk, the tone after it.
    ASSERT_GE(left.size(), size_t(1.5 * 48000));
    EXPECT_LT(goertzelPower(left.data(), size_t(0.6 * 48000), 440), 1e-6);
    EXPECT_GT(goertzelPower(left.data() + size_t(0.9 * 48000), size_t(0.5 * 48000), 440), 0.03);
}

TEST(CompositionPlayer, PlaybackMovesThePictureWithTheClockAndStopsAtTheEnd)
{
    Fixture fixture(2.0);
    fixture.load(twoChunkVideo());
    std::vector<int64_t> observed;
    const int token =
        fixture.player->addPeriodicTimeObserver(60, [&](int64_t ticks) { observed.push_back(ticks); });
    ASSERT_TRUE(fixture.seekAndWait(1.0));
    QSignalSpy ended(fixture.player.get(), &CompositionPlayer::playbackEnded);
    std::set<int> seen;
    QObject::connect(fixture.player.get(), &CompositionPlayer::frameChanged,
                     [&] { seen.insert(readFrameIndex(fixture.player->currentFrame())); });
    fixture.player->play();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, std::chrono::seconds(15)));
    fixture.player->removeTimeObserver(token);
    EXPECT_FALSE(fixture.player->isPlaying());
    EXPECT_EQ(fixture.player->currentTicks(), ticksFromSeconds(5.0));
    EXPECT_TRUE(seen.count(-1)); // the empty second
    EXPECT_TRUE(seen.count(115));
    EXPECT_TRUE(seen.count(210));
    EXPECT_TRUE(waitUntil([&] { return seen.count(219) > 0; })); // the last picture stays at the end
    ASSERT_GE(observed.size(), 5u);
    EXPECT_TRUE(std::is_sorted(observed.begin(), observed.end()));
}
