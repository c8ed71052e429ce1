// Microphone and system-audio capture against a private PulseAudio server:
// real streams, real tones, frequency content checked.
#include "PrivateSession.h"
#include "recording/MicCaptureService.h"
#include "recording/SystemAudioCaptureService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace quelton;
using namespace std::chrono_literals;

namespace {

// Keeps what arrives as interleaved stereo floats (mono sources duplicated).
class Collector
{
public:
    void add(const AudioSampleBuffer &buffer)
    {
        std::lock_guard lock(m_mutex);
        ASSERT_EQ(buffer.format, AudioSampleFormat::f32);
        const float *samples = buffer.f32();
        for (int64_t i = 0; i < buffer.frameCount; ++i) {
            const float left = samples[i * buffer.channels];
            const float right = buffer.channels > 1 ? samples[i * buffer.channels + 1] : left;
            m_samples.push_back(left);
            m_samples.push_back(right);
        }
        m_rate = buffer.sampleRate;
        ++m_buffers;
    }
    int buffers() const { return m_buffers.load(); }
    int64_t frames() const
    {
        std::lock_guard lock(m_mutex);
        return int64_t(m_samples.size() / 2);
    }
    std::vector<float> since(int64_t frame) const
    {
        std::lock_guard lock(m_mutex);
        return std::vector<float>(m_samples.begin() + std::min<int64_t>(frame * 2, m_samples.size()),
                                  m_samples.end());
    }
    int rate() const
    {
        std::lock_guard lock(m_mutex);
        return m_rate;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    int m_rate = 0;
    std::atomic<int> m_buffers{0};
};

class MicDelegate : public MicCaptureDelegate
{
public:
    void handleMicSampleBuffer(const AudioSampleBuffer &buffer) override { collector.add(buffer); }
    Collector collector;
};

class SystemDelegate : public SystemAudioCaptureDelegate
{
public:
    void handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer) override { collector.add(buffer); }
    void handleSystemAudioError(const CaptureError &) override { ++errors; }
    Collector collector;
    int errors = 0;
};

void play(const QString &file, const QString &device)
{
    QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("--device=") + device, file});
}

// Plays a tone from this very process (libpulse), like Quelton's own playback.
void playFromThisProcess(int frequencyHz, double seconds)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, "Quelton test playback", PA_STREAM_PLAYBACK, "sysout", "tone",
                                      &spec, nullptr, nullptr, &error);
    ASSERT_NE(stream, nullptr);
    std::vector<float> samples(size_t(48000 * seconds) * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            0.5f * float(std::sin(2 * M_PI * frequencyHz * double(i) / 48000));
    pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error);
    pa_simple_drain(stream, &error);
    pa_simple_free(stream);
}

class AudioCaptureTest : public ::testing::Test
{
protected:
    test::PrivatePulse pulse;
};

TEST_F(AudioCaptureTest, MicrophoneCapturesAToneFromTheVirtualMicrophone)
{
    MicDelegate delegate;
    MicCaptureService service;
    service.setDelegate(&delegate);
    service.startCapture();
    EXPECT_TRUE(service.isRecording());
    // An idle source may take a moment to deliver its first buffer.
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    const int64_t before = delegate.collector.frames();
    play(test::makeTone(test::scratchDir(), 700, 1.0), QStringLiteral("micfeed"));
    const auto captured = delegate.collector.since(before);
    EXPECT_GT(test::toneShare(captured, delegate.collector.rate(), 700), 0.2);
    EXPECT_LT(test::toneShare(captured, delegate.collector.rate(), 1500), 0.01);
    service.stopCapture();
    EXPECT_FALSE(service.isRecording());
    service.setDelegate(nullptr);
}

TEST_F(AudioCaptureTest, MicrophoneMovesToTheNewDefaultWhenItsDeviceGoesAway)
{
    const QString module =
        pulse
            .pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                    QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=headset"),
                    QStringLiteral("source_properties=device.description=Headset")})
            .trimmed();
    pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("headset")});
    MicDelegate delegate;
    MicCaptureService service;
    service.setDelegate(&delegate);
    testing::internal::CaptureStdout();
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    pulse.pactl({QStringLiteral("unload-module"), module});
    const int buffersAtSwitch = delegate.collector.buffers();
    const bool continued =
        test::waitUntil([&] { return delegate.collector.buffers() > buffersAtSwitch + 5; }, 5s);
    service.stopCapture();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(continued);
    EXPECT_NE(output.find("⚠️ Audio device disconnected: Headset"), std::string::npos) << output;
    EXPECT_NE(output.find("✅ Switched to fallback microphone: VirtualMic"), std::string::npos) << output;
    service.setDelegate(nullptr);
}

TEST_F(AudioCaptureTest, AFailedSwitchNeverLeadsToBuffersDeliveredTwice)
{
    // The only microphone goes away: nothing to switch to. After it comes back,
    // a new start records it once, at the real rate, not twice.
    const QString vmicModule =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
            .split(QLatin1Char('\n'))
            .filter(QStringLiteral("source_name=vmic"))
            .value(0)
            .section(QLatin1Char('\t'), 0, 0);
    ASSERT_FALSE(vmicModule.isEmpty());
    MicDelegate delegate;
    MicCaptureService service;
    service.setDelegate(&delegate);
    test::StandardOutputWatch output;
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    pulse.pactl({QStringLiteral("unload-module"), vmicModule});
    EXPECT_TRUE(test::waitUntil([&] { return output.contains("❌ No fallback microphone available"); }, 5s))
        << output.text();
    service.stopCapture();

    EXPECT_THROW(service.startCapture(), MicCaptureError); // no microphone at all now
    pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                 QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=vmic2")});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                .contains(QStringLiteral("vmic2"));
        },
        5s));
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.frames() > 0; }, 5s));
    // The time one second of the source's audio takes to arrive: a second stream
    // delivering every buffer twice would bring it in half the time.
    const int64_t startFrames = delegate.collector.frames();
    const auto startTime = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil(
        [&] { return delegate.collector.frames() - startFrames >= delegate.collector.rate(); }, 10s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    const double framesPerSecond = double(delegate.collector.frames() - startFrames) / seconds;
    service.stopCapture();
    service.setDelegate(nullptr);
    // One stream: audio flows, and never faster than real time (a second
    // output would deliver every buffer twice, twice the rate).
    EXPECT_GT(framesPerSecond, 0.0);
    EXPECT_LT(framesPerSecond / delegate.collector.rate(), 1.3);
}

TEST_F(AudioCaptureTest, NoMicrophoneServerMeansNoMicrophoneAvailable)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/native");
    MicCaptureService service;
    try {
        service.startCapture();
        FAIL() << "startCapture succeeded without a sound server";
    } catch (const MicCaptureError &error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("No microphone available"));
    }
    qputenv("PULSE_SERVER", pulse.server().toUtf8());
}

// Other applications are heard; Quelton's own playback is not.
TEST_F(AudioCaptureTest, SystemAudioHasOtherApplicationsButNotThisProcess)
{
    SystemDelegate delegate;
    SystemAudioCaptureService service;
    service.setDelegate(&delegate);
    service.startCapture();
    EXPECT_FALSE(service.usesFallback());
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    EXPECT_EQ(delegate.collector.rate(), 48000);

    // Another application plays while this process plays a tone of its own.
    // Picking up a new stream can take a moment (an idle monitor is slow to
    // deliver), so wait until the other application is heard.
    const int64_t before = delegate.collector.frames();
    const auto capturedFrom = std::chrono::steady_clock::now();
    const QString tone = test::makeTone(test::scratchDir(), 440, 3.0);
    QProcess other;
    other.start(QStringLiteral("paplay"), {QStringLiteral("--device=sysout"), tone});
    std::thread own([] { playFromThisProcess(1000, 2.5); });
    const bool heard = test::waitUntil(
        [&] { return test::toneSeconds(delegate.collector.since(before), 48000, 440) >= 0.5; }, 8s);
    own.join();
    // The mixer runs a little behind: wait until the capture covers the whole time this
    // process played, plus a tenth of a second.
    const double playedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - capturedFrom).count() + 0.1;
    ASSERT_TRUE(test::waitUntil(
        [&] { return double(delegate.collector.frames() - before) >= playedSeconds * 48000; }, 5s));
    const auto captured = delegate.collector.since(before);
    EXPECT_TRUE(heard) << "440 Hz heard for " << test::toneSeconds(captured, 48000, 440) << " s";
    EXPECT_EQ(test::toneSeconds(captured, 48000, 1000), 0.0);
    EXPECT_LT(test::toneShare(captured, 48000, 1000), 0.002);
    other.waitForFinished(5000);
    service.stopCapture();
    EXPECT_EQ(delegate.errors, 0);
}

// How long something was heard, to 5 ms: blocks of 5 ms with sound in them.
double soundSeconds(const std::vector<float> &interleavedStereo)
{
    constexpr size_t block = 240 * 2;
    int loud = 0;
    for (size_t start = 0; start + block <= interleavedStereo.size(); start += block) {
        double energy = 0;
        for (size_t i = start; i < start + block; ++i)
            energy += double(interleavedStereo[i]) * interleavedStereo[i];
        loud += std::sqrt(energy / block) > 0.05;
    }
    return loud * 0.005;
}

// A sound that starts while recording runs is heard from its first moment,
// and a stream moved to another output keeps being heard across the move.
TEST_F(AudioCaptureTest, SystemAudioLosesNothingAtAStreamStartOrASinkMove)
{
    SystemDelegate delegate;
    SystemAudioCaptureService service;
    service.setDelegate(&delegate);
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    test::waitUntil([] { return false; }, 500ms); // recording is in its steady state

    // A new stream: a 2-second tone.
    int64_t before = delegate.collector.frames();
    QProcess player;
    player.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=sysout"), test::makeTone(test::scratchDir(), 440, 2.0)});
    ASSERT_TRUE(player.waitForFinished(10000));
    // The mixer runs behind the outputs: wait for the whole tone, or its time-out.
    test::waitUntil([&] { return soundSeconds(delegate.collector.since(before)) >= 1.99; }, 4s);
    const double startLoss = 2.0 - soundSeconds(delegate.collector.since(before));
    std::printf("system audio lost at a stream start: %.3f s\n", startLoss);
    EXPECT_LT(startLoss, 0.1);

    // A 4-second tone moved to a second output after one second.
    const QString module = pulse
                               .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=second")})
                               .trimmed();
    test::waitUntil([] { return false; }, 300ms);
    before = delegate.collector.frames();
    player.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=sysout"), test::makeTone(test::scratchDir(), 660, 4.0)});
    ASSERT_TRUE(player.waitForStarted());
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::toneSeconds(delegate.collector.since(before), 48000, 660) >= 1.0; }, 8s));
    const QString input =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .section(QLatin1Char('\t'), 0, 0);
    pulse.pactl({QStringLiteral("move-sink-input"), input, QStringLiteral("second")});
    ASSERT_TRUE(player.waitForFinished(10000));
    test::waitUntil([&] { return soundSeconds(delegate.collector.since(before)) >= 3.99; }, 4s);
    const double moveLoss = 4.0 - soundSeconds(delegate.collector.since(before));
    std::printf("system audio lost around a sink move: %.3f s\n", moveLoss);
    // The new output was made a moment ago, so it is still in the long render
    // block of an output nobody listens to; the move must not lose that block.
    EXPECT_LT(moveLoss, 0.1);
    pulse.pactl({QStringLiteral("unload-module"), module});
    service.stopCapture();
    EXPECT_EQ(delegate.errors, 0);
}

// An idle output whose monitor stays silent is restarted once so it renders
// in short blocks; one the user suspended is not woken.
TEST_F(AudioCaptureTest, SystemAudioLeavesASuspendedOutputSuspended)
{
    const QString module = pulse
                               .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=parked")})
                               .trimmed();
    pulse.pactl({QStringLiteral("suspend-sink"), QStringLiteral("parked"), QStringLiteral("1")});
    auto parkedState = [&] {
        const QStringList lines =
            pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                .split(QLatin1Char('\n'))
                .filter(QStringLiteral("\tparked\t"));
        return lines.value(0).section(QLatin1Char('\t'), -1).trimmed();
    };
    ASSERT_EQ(parkedState().toStdString(), "SUSPENDED");
    SystemDelegate delegate;
    SystemAudioCaptureService service;
    service.setDelegate(&delegate);
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    test::waitUntil([] { return false; }, 1s); // well past the time a stalled output is restarted
    EXPECT_EQ(parkedState().toStdString(), "SUSPENDED");
    service.stopCapture();
    pulse.pactl({QStringLiteral("unload-module"), module});
}

TEST_F(AudioCaptureTest, SystemAudioFallbackRecordsTheDefaultOutputWhole)
{
    qputenv("QUELTON_SYSTEM_AUDIO_FALLBACK", "1");
    SystemDelegate delegate;
    SystemAudioCaptureService service;
    service.setDelegate(&delegate);
    service.startCapture();
    qunsetenv("QUELTON_SYSTEM_AUDIO_FALLBACK");
    EXPECT_TRUE(service.usesFallback());
    ASSERT_TRUE(test::waitUntil([&] { return delegate.collector.buffers() > 0; }, 5s));
    const int64_t before = delegate.collector.frames();
    playFromThisProcess(1000, 1.0);
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::toneSeconds(delegate.collector.since(before), 48000, 1000) >= 0.5; }, 5s));
    const auto captured = delegate.collector.since(before);
    EXPECT_LT(test::toneShare(captured, 48000, 1500), 0.002);
    service.stopCapture();
}

TEST_F(AudioCaptureTest, SystemAudioReportsALostServerOnce)
{
    SystemDelegate delegate;
    auto service = std::make_unique<SystemAudioCaptureService>();
    service->setDelegate(&delegate);
    service->startCapture();
    pulse.pactl({QStringLiteral("exit")});
    EXPECT_TRUE(test::waitUntil([&] { return delegate.errors > 0; }, 5s));
    // Once stopped the capture reports nothing more; reports already on their way to
    // this thread are delivered before counting.
    service->stopCapture();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delegate.errors, 1);
}

TEST(SystemAudioWithoutServer, StartFailsWithAClearError)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/native");
    SystemAudioCaptureService service;
    try {
        service.startCapture();
        FAIL() << "started without a sound server";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::audioServerUnavailable);
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Cannot connect to PulseAudio")));
    }
    qunsetenv("PULSE_SERVER");
}

} // namespace
