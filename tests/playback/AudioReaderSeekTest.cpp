// Seeking an audio chunk made by the real writer lands on the exact sample.
#include "PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/AudioReader.h"

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

TEST(AudioReaderSeek, EverySeekStartsAtTheSampleOfThatTime)
{
    const QString path = scratchDir() + QStringLiteral("/audio_tone.m4a");
    writeToneAudio(path, 440, 2.0, 0.0);
    AudioReader reader(path, {48000, 2, SampleFormat::Float32, true});
    std::vector<float> block(2 * 960);
    // Forwards, backwards, on packet edges (4096 frames), at the start, near the end.
    for (const double at : {1.0, 0.25, 4096.0 / 48000, 0.0, 1.5, 0.9999, 1.99}) {
        SCOPED_TRACE(at);
        reader.seek(at);
        EXPECT_DOUBLE_EQ(reader.positionSeconds(), std::round(at * 48000) / 48000);
        const int64_t got = reader.read(std::span<float>(block));
        ASSERT_EQ(got, at > 1.97 ? int64_t(std::round((2.0 - at) * 48000)) : 960);
        const int64_t first = std::llround(at * 48000);
        for (int64_t i = 0; i < got; ++i) {
            ASSERT_NEAR(block[size_t(2 * i)], toneSample(440, double(first + i) / 48000), 1e-3) << i;
        }
        EXPECT_DOUBLE_EQ(reader.positionSeconds(), double(first + got) / 48000);
    }
    reader.seek(5.0); // past the end
    EXPECT_EQ(reader.read(std::span<float>(block)), 0);
    EXPECT_TRUE(reader.atEnd());
}
