// The echo check: a microphone that repeats the system audio is found, an
// unrelated signal is not, and the window rules hold.
#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/MediaError.h"
#include "recording/AudioChunkWriter.h"
#include "recording/AudioWindowMatcher.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quelton;
using namespace quelton::test;
namespace Matcher = quelton::AudioWindowMatcher;

namespace {

constexpr int kRate = 16000;

std::vector<float> delayed(const std::vector<float> &signal, int samples, float gain)
{
    std::vector<float> out(signal.size(), 0.0f);
    for (size_t i = size_t(samples); i < signal.size(); ++i) {
        out[i] = gain * signal[i - size_t(samples)];
    }
    return out;
}

std::vector<float> everySecond(const std::vector<float> &signal)
{
    std::vector<float> even(signal.size() / 2);
    for (size_t i = 0; i < even.size(); ++i) {
        even[i] = signal[2 * i];
    }
    return even;
}

// Writes 16 kHz mono float samples through the real chunk writer (48 kHz stereo ALAC).
void writeChunk(const QString &path, const std::vector<float> &signal)
{
    AudioChunkWriter writer(path);
    writer.start();
    for (size_t offset = 0; offset < signal.size(); offset += 1600) {
        const size_t n = std::min<size_t>(1600, signal.size() - offset);
        writer.append(PcmBuffer::interleaved(
            {kRate, 1, SampleFormat::Float32, true},
            QByteArray(reinterpret_cast<const char *>(signal.data() + offset), qsizetype(n * 4))));
    }
    await(writer.finish());
}

} // namespace

TEST(EchoCheck, VectorisedKernelMatchesThePlainOne)
{
    const std::vector<float> mic = noiseSignal(kRate, 1);
    const std::vector<float> related = delayed(mic, 800, 0.3f);
    const std::vector<float> unrelated = noiseSignal(kRate, 2);
    for (const auto *sys : {&related, &unrelated, &mic}) {
        const float plain = Matcher::detail::bestSimilarityScalar(mic.data(), sys->data());
        const float fast = Matcher::detail::bestSimilarity(everySecond(mic).data(), everySecond(*sys).data());
        EXPECT_NEAR(fast, plain, 1e-4f * std::max(1.0f, plain));
        EXPECT_FALSE(std::isnan(fast));
    }
}

TEST(EchoCheck, DelayedCopyIsFoundAndUnrelatedSignalIsNot)
{
    const std::vector<float> system = noiseSignal(5 * kRate, 3);
    struct Case
    {
        const char *name;
        std::vector<float> mic;
        bool echo;
    };
    std::vector<float> noisyEcho = delayed(system, 1600, 0.5f); // 100 ms late, quieter
    const std::vector<float> roomNoise = noiseSignal(5 * kRate, 9);
    for (size_t i = 0; i < noisyEcho.size(); ++i) {
        noisyEcho[i] += 0.2f * roomNoise[i];
    }
    const std::vector<Case> cases = {
        {"identical", system, true},
        {"delayed 100 ms", delayed(system, 1600, 1.0f), true},
        {"early 300 ms", std::vector<float>(system.begin() + 4800, system.end()), true},
        {"delayed with room noise", noisyEcho, true},
        {"unrelated", noiseSignal(5 * kRate, 4), false},
        {"silent", std::vector<float>(5 * kRate, 0.0f), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Matcher::Summary summary = Matcher::compareSignals(c.mic, system, 0.25f, 0.1f);
        EXPECT_EQ(summary.windowCount, int(std::min(c.mic.size(), system.size()) / kRate));
        if (c.echo) {
            EXPECT_EQ(summary.dropWindows.size(), summary.windowCount);
            EXPECT_GT(summary.meanSimilarity, 0.8f);
        } else {
            EXPECT_TRUE(summary.dropWindows.isEmpty());
            EXPECT_LT(summary.maxSimilarity, 0.1f);
        }
    }
    const Matcher::Summary silent =
        Matcher::compareSignals(std::vector<float>(3 * kRate, 0.0f), system, 0.25f, 0.1f);
    EXPECT_EQ(silent.maxSimilarity, 0.0f);
    EXPECT_EQ(silent.aboveForceThresholdCount, 0);
}

TEST(EchoCheck, WindowsThresholdsAndTheForceRule)
{
    // 2.5 s against 3.2 s: two whole windows, the rest is never compared.
    const Matcher::Summary two =
        Matcher::compareSignals(noiseSignal(40000, 5), noiseSignal(51200, 5), 0.25f, 0.1f);
    EXPECT_EQ(two.windowCount, 2);
    EXPECT_EQ(two.similarityThreshold, 0.25f);
    EXPECT_EQ(two.forceThreshold, 0.1f);
    // Too short for one window: the empty summary.
    EXPECT_EQ(Matcher::compareSignals(noiseSignal(15999, 5), noiseSignal(40000, 5), 0.25f, 0.1f).windowCount,
              0);

    // A similarity exactly at the thresholds counts as reaching them.
    const std::vector<float> system = noiseSignal(kRate, 6);
    const std::vector<float> partly = [&] {
        std::vector<float> mix = noiseSignal(kRate, 7);
        for (size_t i = 0; i < mix.size(); ++i) {
            mix[i] = 0.5f * mix[i] + 0.3f * system[i];
        }
        return mix;
    }();
    const float similarity = Matcher::compareSignals(partly, system, 0.25f, 0.1f).maxSimilarity;
    const Matcher::Summary atThreshold = Matcher::compareSignals(partly, system, similarity, similarity);
    EXPECT_EQ(atThreshold.aboveThresholdCount, 1);
    EXPECT_EQ(atThreshold.aboveForceThresholdCount, 1);
    EXPECT_TRUE(atThreshold.dropWindows.contains(0));

    // Force rule: 7 of 10 windows at the force threshold drop all ten; 6 drop only the two above.
    for (const int aboveForce : {7, 6}) {
        Matcher::Summary summary;
        summary.windowCount = 10;
        summary.aboveForceThresholdCount = aboveForce;
        summary.dropWindows = {3, 8};
        const Matcher::ForceDecision decision = Matcher::applyForceRule(summary);
        EXPECT_EQ(decision.forcedAll, aboveForce == 7);
        EXPECT_EQ(decision.dropWindows.size(), aboveForce == 7 ? 10 : 2);
        EXPECT_DOUBLE_EQ(decision.ratio, aboveForce / 10.0);
    }
    EXPECT_TRUE(Matcher::applyForceRule(Matcher::Summary{}).dropWindows.isEmpty());
}

TEST(EchoCheck, ComparesRealChunkFiles)
{
    const std::vector<float> system = noiseSignal(4 * kRate, 8);
    const QString sysPath = scratchFile(QStringLiteral("sys_audio.m4a"));
    const QString echoPath = scratchFile(QStringLiteral("audio_echo.m4a"));
    const QString otherPath = scratchFile(QStringLiteral("audio_other.m4a"));
    writeChunk(sysPath, system);
    writeChunk(echoPath, delayed(system, 1600, 0.6f));
    writeChunk(otherPath, noiseSignal(4 * kRate, 10));

    const std::vector<float> loaded = Matcher::loadAndConvertAudio(sysPath, kRate);
    EXPECT_NEAR(double(loaded.size()), 4.0 * kRate, 16);

    const Matcher::Summary echo = Matcher::computeSummary(echoPath, sysPath, 0.25f, 0.1f);
    EXPECT_EQ(echo.windowCount, 4);
    EXPECT_EQ(echo.dropWindows.size(), 4);
    const Matcher::Summary other = Matcher::computeSummary(otherPath, sysPath, 0.25f, 0.1f);
    EXPECT_TRUE(other.dropWindows.isEmpty());

    // Errors: a missing file is the reader's error; a bad rate is code 2001.
    EXPECT_THROW(Matcher::computeSummary(scratchFile(QStringLiteral("absent.m4a")), sysPath, 0.25f, 0.1f),
                 MediaError);
    try {
        Matcher::loadAndConvertAudio(sysPath, 0);
        ADD_FAILURE();
    } catch (const Matcher::Error &error) {
        EXPECT_EQ(error.code(), 2001);
        EXPECT_STREQ(error.what(), "Failed to create target format");
    }
}
