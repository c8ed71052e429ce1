#pragma once

#include "platform/media/AvHandles.h"
#include "platform/media/PcmBuffer.h"

namespace quelton {

// Converts PCM from one layout to another (rate, channels, sample format,
// planar or interleaved) with libswresample. The resampler keeps its history
// from one call to the next, so consecutive blocks join without clicks.
// Mono is spread to both channels of stereo at full level, and stereo is
// averaged into mono; other channel counts use libswresample's default mix.
//
// Threads: one thread at a time.
class AudioConverter
{
public:
    AudioConverter(const PcmFormat &input, const PcmFormat &output); // throws MediaError(ConverterFailed)

    const PcmFormat &inputFormat() const { return m_input; }
    const PcmFormat &outputFormat() const { return m_output; }

    // Converts `frameCount` frames whose planes (one when interleaved) are given.
    PcmBuffer convert(const uint8_t *const *planes, int frameCount);
    PcmBuffer convert(const PcmBuffer &buffer); // the buffer must be consistent and in the input format
    // What the resampler still holds at the end of the stream.
    PcmBuffer flush();

    static AVSampleFormat toAvFormat(const PcmFormat &format);
    // The PcmFormat of decoded frames with this FFmpeg layout (Invalid sample format when unsupported).
    static PcmFormat fromAv(AVSampleFormat format, int sampleRate, int channels);

private:
    PcmBuffer run(const uint8_t *const *planes, int frameCount);

    PcmFormat m_input;
    PcmFormat m_output;
    av::SwrContextPtr m_resampler;
};

} // namespace quelton
