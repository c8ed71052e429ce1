#include "platform/media/PcmBuffer.h"

namespace quelton {

int bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::UInt8:
        return 1;
    case SampleFormat::Int16:
        return 2;
    case SampleFormat::Int32:
    case SampleFormat::Float32:
        return 4;
    case SampleFormat::Float64:
        return 8;
    case SampleFormat::Invalid:
        break;
    }
    return 0;
}

bool PcmFormat::isValid() const
{
    constexpr int kMaxChannels = 64;
    constexpr int kMaxRate = 768000;
    return sampleRate > 0 && sampleRate <= kMaxRate && channels > 0 && channels <= kMaxChannels &&
           sampleFormat != SampleFormat::Invalid;
}

bool PcmBuffer::isConsistent() const
{
    if (!format.isValid() || frameCount < 0) {
        return false;
    }
    const int planeCount = format.interleaved ? 1 : format.channels;
    const int64_t samplesPerPlane = format.interleaved ? frameCount * format.channels : frameCount;
    if (planes.size() != planeCount) {
        return false;
    }
    for (const QByteArray &plane : planes) {
        if (plane.size() < samplesPerPlane * bytesPerSample(format.sampleFormat)) {
            return false;
        }
    }
    return true;
}

PcmBuffer PcmBuffer::interleaved(const PcmFormat &format, QByteArray data)
{
    PcmBuffer buffer;
    buffer.format = format;
    buffer.format.interleaved = true;
    const int frameBytes = format.channels * bytesPerSample(format.sampleFormat);
    buffer.frameCount = frameBytes > 0 ? data.size() / frameBytes : 0;
    buffer.planes = {std::move(data)};
    return buffer;
}

} // namespace quelton
