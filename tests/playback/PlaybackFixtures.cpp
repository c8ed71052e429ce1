#include "PlaybackFixtures.h"

#include "../media/MediaFixtures.h"
#include "support/TestSupport.h"

#include "recording/AudioChunkWriter.h"
#include "recording/VideoChunkWriter.h"

#include <cmath>

namespace quelton::test {

void writeIndexedVideo(const QString &path, int firstIndex, int frameCount, int frameRate, const QSize &size,
                       VideoEncoder::Codec codec)
{
    VideoEncoder encoder(path, {codec, size, frameRate, 400000, 10});
    for (int i = 0; i < frameCount; ++i) {
        encoder.encode(makeCodedFrame(size, firstIndex + i), i * encoder.ticksPerFrame(),
                       encoder.ticksPerFrame());
    }
    encoder.finish();
}

float toneSample(double hz, double seconds)
{
    return float(0.5 * std::sin(2 * M_PI * hz * seconds));
}

void writeToneAudio(const QString &path, double hz, double seconds, double phaseStartSeconds)
{
    AudioChunkWriter writer(path);
    writer.start();
    const int rate = 48000;
    const int total = int(std::llround(seconds * rate));
    const int block = 4800;
    for (int done = 0; done < total; done += block) {
        const int frames = std::min(block, total - done);
        QByteArray bytes(frames * 2 * int(sizeof(float)), Qt::Uninitialized);
        auto *samples = reinterpret_cast<float *>(bytes.data());
        for (int i = 0; i < frames; ++i) {
            const float value = toneSample(hz, phaseStartSeconds + double(done + i) / rate);
            samples[2 * i] = value;
            samples[2 * i + 1] = value;
        }
        writer.append(PcmBuffer::interleaved({rate, 2, SampleFormat::Float32, true}, bytes));
    }
    await(writer.finish());
}

double goertzelPower(const float *samples, size_t count, double hz, double rate)
{
    if (count == 0) {
        return 0;
    }
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    double previous = 0;
    double beforePrevious = 0;
    for (size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return power / (double(count) * double(count));
}

std::vector<float> leftChannel(const std::vector<float> &interleaved, size_t firstFrame, size_t frameCount)
{
    std::vector<float> left;
    const size_t frames = interleaved.size() / 2;
    for (size_t i = firstFrame; i < frames && i - firstFrame < frameCount; ++i) {
        left.push_back(interleaved[2 * i]);
    }
    return left;
}

} // namespace quelton::test
