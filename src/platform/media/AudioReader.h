#pragma once

#include "platform/media/AudioConverter.h"
#include "platform/media/AvHandles.h"
#include "platform/media/MediaInput.h"
#include "platform/media/PcmBuffer.h"

#include <QString>

#include <memory>
#include <span>

namespace quelton {

// Decodes the main audio track of a file into interleaved PCM at the rate and
// channel count asked for (16 kHz mono for speech, 48 kHz stereo for
// playback), in blocks: only what one block needs is decoded and held, never
// the whole file. Decoded audio is joined end to end from the start of the
// track; a damaged packet is skipped. A file cut short (a killed writer)
// ends where its readable data ends; a read that fails for any other reason
// throws MediaError(ReadFailed) instead of ending the audio early.
//
// Time: sample n of the output lies at n / rate seconds from the start of the
// track. `seek` moves to any time with sample precision (decoding from the
// packet before it and dropping what lies ahead of the target), and
// `positionSeconds` tells where the next read begins.
//
// Threads: not thread-safe; one thread at a time per instance.
class AudioReader
{
public:
    // `output` must be interleaved, Int16 or Float32. Throws MediaError.
    AudioReader(const QString &path, const PcmFormat &output);
    ~AudioReader();
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;

    const PcmFormat &outputFormat() const { return m_output; }
    PcmFormat sourceFormat() const;
    double durationSeconds() const { return m_input.durationSeconds(); }

    // Up to `maxFrames` frames; fewer only at the end; an empty buffer once
    // everything was read.
    PcmBuffer readBlock(int64_t maxFrames);

    // The same into caller memory; `out.size()` must be a multiple of the
    // channel count and the sample type must match the output format.
    // Returns frames written, 0 at the end.
    int64_t read(std::span<float> out);
    int64_t read(std::span<int16_t> out);

    bool atEnd() const;

    // Moves to `seconds` from the start of the track: the next read begins
    // with the sample at that time. A time at or past the end leaves the
    // reader at its end; a negative time counts as 0. Throws MediaError when
    // the file cannot be positioned.
    void seek(double seconds);
    // Time of the next frame a read returns, in seconds from the track's start.
    double positionSeconds() const;

private:
    int64_t readInto(uint8_t *destination, int64_t maxFrames);
    void fill(int64_t wantedFrames);
    bool decodeOneFrame();
    void push(const PcmBuffer &converted);
    void pushFrom(const PcmBuffer &converted, int64_t firstFrame);
    void pushSilence(int64_t frames);
    void alignAfterSeek(const AVFrame *frame, const PcmBuffer &converted);
    void ensureConverter(const AVFrame *frame);

    MediaInput m_input;
    PcmFormat m_output;
    int m_streamIndex = -1;
    av::CodecContextPtr m_decoder;
    av::PacketPtr m_packet;
    av::FramePtr m_frame;
    av::AudioFifoPtr m_fifo;
    std::unique_ptr<AudioConverter> m_converter;
    bool m_demuxerDone = false;
    bool m_finished = false; // decoder drained and converter flushed
    AVRational m_timeBase{1, 1};
    int64_t m_positionFrames = 0;    // output frames from the track's start to the fifo's head
    int64_t m_seekTargetFrames = -1; // after a seek: the frame the first decoded audio is aligned to
};

} // namespace quelton
