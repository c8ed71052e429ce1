// The speech front ends on a real spoken clip (flite) against the NumPy
// references of make_speech_models.py.
#include "MlTestSupport.h"

#include "ml/audio/KaldiFbank.h"
#include "ml/audio/MelSpectrogram.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quelton::ml;
using quelton::ml::test::normalisedError;
using quelton::ml::test::speechFixtures;

namespace {

// Features in float against float64: the log of quiet bins magnifies rounding.
constexpr double kFeatureTolerance = 1e-5;

std::map<std::string, std::vector<float>> frontEndReference()
{
    const auto file = SafeTensorsFile::open(speechFixtures() / "front-ends" / "reference.safetensors");
    std::map<std::string, std::vector<float>> values;
    for (const auto &[name, tensor] : file->tensors())
        values[name] = test::floats(tensor);
    return values;
}

} // namespace

TEST(SpeechFrontEndTest, melFeaturesMatchReferenceOnSpeech)
{
    auto reference = frontEndReference();
    const MelSpectrogram mel;
    const auto &audio = reference.at("audio");
    ASSERT_GT(audio.size(), 16000u);
    EXPECT_EQ(mel.frameCount(audio.size()), audio.size() / 160);
    EXPECT_LE(normalisedError(mel.compute(audio), reference.at("mel")), kFeatureTolerance);
}

TEST(SpeechFrontEndTest, filterbankMatchesReferenceOnSpeech)
{
    auto reference = frontEndReference();
    const KaldiFbank fbank;
    const auto &audio = reference.at("audio");
    EXPECT_EQ(fbank.frameCount(audio.size()), 1 + (audio.size() - 400) / 160);
    EXPECT_LE(normalisedError(fbank.compute(audio), reference.at("fbank")), kFeatureTolerance);
}

TEST(SpeechFrontEndTest, clipsShorterThanOneFrameGiveNoFeatures)
{
    const MelSpectrogram mel;
    const KaldiFbank fbank;
    const std::vector<float> shortClip(150, 0.1f), silence(4000, 0.0f);
    EXPECT_TRUE(mel.compute(shortClip).empty());
    EXPECT_TRUE(fbank.compute(shortClip).empty());
    // Silence stays finite: the log guards hold.
    for (float value : mel.compute(silence))
        ASSERT_TRUE(std::isfinite(value));
    for (float value : fbank.compute(silence))
        ASSERT_TRUE(std::isfinite(value));
}
