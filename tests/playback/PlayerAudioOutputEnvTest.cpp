// The composition player on the system's audio output (QAudioSink over
// PulseAudio in the test session): the chosen tone reaches the default
// sink, the clock follows what was heard, and playback ends on time.
#include "../capture/PrivateSession.h"
#include "../media/MediaFixtures.h"
#include "PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/CompositionPlayer.h"
#include "platform/media/SinkAudioOutput.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>

using namespace quelton;
using namespace quelton::test;

TEST(PlayerAudioOutputEnv, PlaysTheMixOnTheDefaultSinkInStepWithThePictures)
{
    usePrivateSoundServer();
    ASSERT_TRUE(SinkAudioOutput::hasOutputDevice());
    const QString folder = scratchDir();
    const QString mic = folder + QStringLiteral("/audio_env.m4a");
    const QString system = folder + QStringLiteral("/sys_audio_env.m4a");
    const QString video = folder + QStringLiteral("/chunk_env.mp4");
    writeToneAudio(mic, 440, 2.0);
    writeToneAudio(system, 880, 2.0);
    writeIndexedVideo(video, 300, 20, 10);

    Composition composition;
    const int32_t picture = composition.addTrack(CompositionMediaType::Video);
    const int32_t micTrack = composition.addTrack(CompositionMediaType::Audio);
    const int32_t systemTrack = composition.addTrack(CompositionMediaType::Audio);
    composition.insertTimeRange(picture, ticksFromSeconds(2.0), video, 0, 0);
    composition.insertTimeRange(micTrack, ticksFromSeconds(2.0), mic, 0, 0);
    composition.insertTimeRange(systemTrack, ticksFromSeconds(2.0), system, 0, 0);

    auto output = std::make_unique<SinkAudioOutput>();
    CompositionPlayer player(std::move(output));
    player.setComposition(std::make_shared<const Composition>(composition));
    ASSERT_TRUE(waitUntil([&] { return player.status() == CompositionPlayer::Status::ReadyToPlay; }));
    player.setAudioMix({{systemTrack, 0.0f}}); // the microphone alone

    // Listen to the default sink; an idle monitor takes a moment to deliver.
    QProcess listener;
    listener.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=sysout.monitor"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                    QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(listener.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return listener.bytesAvailable() > 0; }, std::chrono::seconds(10)));
    listener.readAll();

    std::set<int> pictures;
    QObject::connect(&player, &CompositionPlayer::frameChanged,
                     [&] { pictures.insert(readFrameIndex(player.currentFrame())); });
    QSignalSpy ended(&player, &CompositionPlayer::playbackEnded);
    QElapsedTimer wall;
    wall.start();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, std::chrono::seconds(20)));
    // The clock counts what was heard, so it cannot run ahead of real time.
    EXPECT_GE(wall.elapsed(), 1900);
    EXPECT_EQ(player.currentTicks(), ticksFromSeconds(2.0));
    EXPECT_TRUE(pictures.count(305));
    EXPECT_TRUE(pictures.count(315));
    EXPECT_TRUE(pictures.count(319));

    waitUntil([&] { return listener.bytesAvailable() > 48000 * 4; }, std::chrono::seconds(2));
    const QByteArray heard = listener.readAll();
    listener.kill();
    listener.waitForFinished();
    const auto *samples = reinterpret_cast<const float *>(heard.constData());
    const size_t count = size_t(heard.size()) / sizeof(float);
    ASSERT_GT(count, 24000u);
    // The loudest half second: the tone chosen by the mix, not the muted one.
    double best440 = 0;
    double best880 = 0;
    for (size_t at = 0; at + 24000 <= count; at += 4800) {
        best440 = std::max(best440, goertzelPower(samples + at, 24000, 440));
        best880 = std::max(best880, goertzelPower(samples + at, 24000, 880));
    }
    EXPECT_GT(best440, 0.01) << best440;
    EXPECT_LT(best880, best440 / 100) << best880;
}

TEST(PlayerAudioOutputEnv, CrossesChunkBoundariesWithoutAnAudibleGap)
{
    usePrivateSoundServer();
    const QString folder = scratchDir();
    QList<QString> audio;
    QList<QString> video;
    for (int i = 0; i < 3; ++i) {
        audio.append(folder + QStringLiteral("/audio_%1.m4a").arg(i));
        video.append(folder + QStringLiteral("/chunk_%1.mp4").arg(i));
        writeToneAudio(audio.last(), 440, 0.8, 0.8 * i); // one continuous tone in three chunks
        writeIndexedVideo(video.last(), 100 * (i + 1), 8, 10);
    }
    Composition composition;
    const int32_t picture = composition.addTrack(CompositionMediaType::Video);
    const int32_t micTrack = composition.addTrack(CompositionMediaType::Audio);
    for (int i = 0; i < 3; ++i) {
        composition.insertTimeRange(picture, ticksFromSeconds(0.8), video[i], 0, ticksFromSeconds(0.8 * i));
        composition.insertTimeRange(micTrack, ticksFromSeconds(0.8), audio[i], 0, ticksFromSeconds(0.8 * i));
    }
    CompositionPlayer player(std::make_unique<SinkAudioOutput>());
    player.setComposition(std::make_shared<const Composition>(composition));
    ASSERT_TRUE(waitUntil([&] { return player.status() == CompositionPlayer::Status::ReadyToPlay; }));

    QProcess listener;
    listener.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=sysout.monitor"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                    QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(listener.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return listener.bytesAvailable() > 0; }, std::chrono::seconds(10)));
    listener.readAll();
    std::set<int> pictures;
    QObject::connect(&player, &CompositionPlayer::frameChanged,
                     [&] { pictures.insert(readFrameIndex(player.currentFrame())); });
    QSignalSpy ended(&player, &CompositionPlayer::playbackEnded);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(pictures.count(104) && pictures.count(204) && pictures.count(304));
    waitUntil([&] { return listener.bytesAvailable() > 48000 * 3; }, std::chrono::seconds(2));
    const QByteArray heard = listener.readAll();
    listener.kill();
    listener.waitForFinished();
    const auto *samples = reinterpret_cast<const float *>(heard.constData());
    const size_t count = size_t(heard.size()) / sizeof(float);
    // The tone as heard: from its first loud sample to its last.
    size_t first = 0;
    while (first < count && std::abs(samples[first]) < 0.2f) {
        ++first;
    }
    size_t last = count;
    while (last > first && std::abs(samples[last - 1]) < 0.2f) {
        --last;
    }
    ASSERT_GT(last - first, size_t(2.2 * 48000)) << "the tone was not heard whole";
    // Around each chunk boundary (0.8 s and 1.6 s into the tone), every 5 ms
    // window carries the tone. (Elsewhere a loaded machine may starve the
    // sound server; that is not what this test is about.)
    for (const double boundary : {0.8, 1.6}) {
        const size_t centre = first + size_t(boundary * 48000);
        double quietest = 1;
        for (size_t at = centre - 2400; at + 240 <= centre + 2400; at += 240) {
            double sum = 0;
            for (size_t i = at; i < at + 240; ++i) {
                sum += double(samples[i]) * samples[i];
            }
            quietest = std::min(quietest, std::sqrt(sum / 240));
        }
        EXPECT_GT(quietest, 0.25) << "a gap in the sound at the boundary " << boundary << " s";
    }
}
