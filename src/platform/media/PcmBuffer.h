#pragma once

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace quelton {

// Sample formats of raw PCM as capture devices deliver it.
enum class SampleFormat
{
    Invalid = 0,
    UInt8,
    Int16,
    Int32,
    Float32,
    Float64,
};

int bytesPerSample(SampleFormat format);

// The layout of raw PCM: rate, channel count, sample format, and whether
// channels are interleaved in one plane or each in its own plane.
struct PcmFormat
{
    int sampleRate = 0;
    int channels = 0;
    SampleFormat sampleFormat = SampleFormat::Invalid;
    bool interleaved = true;

    bool isValid() const;
    bool operator==(const PcmFormat &other) const = default;
};

// A block of raw PCM with its layout: one plane when interleaved, else one
// plane per channel. A plain value (implicitly shared planes), cheap to copy
// and safe to hand to another thread.
struct PcmBuffer
{
    PcmFormat format;
    QVector<QByteArray> planes;
    int64_t frameCount = 0;

    // Whether the planes hold `frameCount` frames of `format` (what a writer checks first).
    bool isConsistent() const;

    static PcmBuffer interleaved(const PcmFormat &format, QByteArray data);
};

} // namespace quelton
