#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>

namespace quelton {

// Sample formats a capture may deliver. Interleaved, native byte order.
enum class AudioSampleFormat
{
    invalid = 0,
    s16 = 1, // signed 16-bit integers
    f32 = 2, // 32-bit floats in [-1, 1]
};

// One buffer of captured audio: `frameCount` frames of `channels` interleaved
// samples at `sampleRate` Hz. The data is implicitly shared (copying the
// buffer does not copy the samples).
//
// `presentationTime` is the capture instant of the first frame on the
// monotonic clock (std::chrono::steady_clock, since its epoch); writers that
// derive their clock from the sample count may ignore it.
//
// Threads: a plain value; any thread.
struct AudioSampleBuffer
{
    QByteArray data;
    AudioSampleFormat format = AudioSampleFormat::invalid;
    int sampleRate = 0;
    int channels = 0;
    int64_t frameCount = 0;
    std::chrono::nanoseconds presentationTime{0};

    int bytesPerFrame() const { return channels * (format == AudioSampleFormat::s16 ? 2 : 4); }
    bool isValid() const
    {
        return format != AudioSampleFormat::invalid && sampleRate > 0 && channels > 0 && frameCount > 0 &&
               data.size() >= frameCount * bytesPerFrame();
    }
    const int16_t *s16() const { return reinterpret_cast<const int16_t *>(data.constData()); }
    const float *f32() const { return reinterpret_cast<const float *>(data.constData()); }
};

} // namespace quelton
