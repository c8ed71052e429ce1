#pragma once

#include "platform/media/AvHandles.h"
#include "platform/media/MediaOutput.h"
#include "platform/media/PcmBuffer.h"

#include <QString>

#include <memory>
#include <optional>

namespace quelton {

// Writes Apple Lossless audio into an .m4a file (FFmpeg's `ipod` muxer).
// Input is 16-bit PCM at the encoder's rate and channel count, planar or
// interleaved; the file's clock is the number of samples written, so blocks
// follow each other with no gap or overlap. Every encoder and muxer result
// is checked and a failure throws MediaError with its reason.
//
// Silence is cheap: every Apple Lossless frame is coded on its own, so a
// whole frame of digital silence (an idle output's monitor, a muted
// microphone) always codes to the same bytes; the first such frame is
// encoded and its packet is written again for every later one.
//
// Threads: one thread at a time (the chunk writer's queue).
class AlacEncoder
{
public:
    // Opens the encoder, creates the file and writes its header. Throws MediaError.
    AlacEncoder(const QString &path, int sampleRate = 48000, int channels = 2);
    ~AlacEncoder();
    AlacEncoder(const AlacEncoder &) = delete;
    AlacEncoder &operator=(const AlacEncoder &) = delete;

    // The layout `write` takes (16-bit, planar).
    PcmFormat inputFormat() const;
    // Appends a block in inputFormat() (planar or interleaved 16-bit). Throws MediaError.
    void write(const PcmBuffer &buffer);
    // Encodes what is left, drains the encoder and writes the trailer. Throws MediaError.
    void finish();

    int64_t samplesWritten() const { return m_samplesQueued; }

private:
    void encodeFrames(bool flushing);
    void sendFrame(int frameCount);
    bool frameIsSilent() const;
    void writeSilentFrame();
    void drain();

    int m_sampleRate;
    int m_channels;
    av::CodecContextPtr m_encoder;
    std::unique_ptr<MediaOutput> m_output;
    int m_streamIndex = -1;
    av::AudioFifoPtr m_fifo;
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
    av::PacketPtr m_silentPacket;            // a whole frame of zeros, once encoded
    std::optional<int64_t> m_silentFramePts; // such a frame was just sent to the encoder
    int64_t m_samplesQueued = 0;             // samples handed to write()
    int64_t m_nextPts = 0;                   // samples handed to the encoder
};

} // namespace quelton
