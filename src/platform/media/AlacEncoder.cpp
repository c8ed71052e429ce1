#include "platform/media/AlacEncoder.h"

#include "platform/media/MediaError.h"
#include "platform/media/MediaInput.h"

#include <vector>

namespace quelton {

namespace {

using Kind = MediaError::Kind;

MediaError encoderError(const QString &what, int averror)
{
    return MediaError(
        Kind::EncoderFailed,
        QStringLiteral("Apple Lossless encoder: %1: %2").arg(what, MediaError::describe(averror)));
}

constexpr int kDefaultFrameSize = 4096;

} // namespace

AlacEncoder::AlacEncoder(const QString &path, int sampleRate, int channels)
    : m_sampleRate(sampleRate), m_channels(channels)
{
    initializeMediaLogging();
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_ALAC);
    if (!codec) {
        throw MediaError(Kind::EncoderFailed, QStringLiteral("The Apple Lossless encoder is not available"));
    }
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory opening the audio encoder"));
    }
    AVCodecContext *encoder = m_encoder.get();
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->sample_rate = sampleRate;
    encoder->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&encoder->ch_layout, channels);

    m_output = std::make_unique<MediaOutput>(path, "ipod");
    if (m_output->wantsGlobalHeader()) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int opened = avcodec_open2(encoder, codec, nullptr); opened < 0) {
        throw encoderError(QStringLiteral("cannot open"), opened);
    }
    m_streamIndex = m_output->addStream(encoder);
    // Fragmented, as the screen files are: the header goes first and a
    // fragment at least every second, so a killed writer loses at most the
    // last second instead of the whole file.
    av::Dictionary muxerOptions;
    muxerOptions.set("movflags", "empty_moov+default_base_moof");
    muxerOptions.set("frag_duration", "1000000");
    m_output->writeHeader(muxerOptions);

    m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16P, channels, kDefaultFrameSize * 2));
    m_frame = av::makeFrame();
    m_packet = av::makePacket();
    if (!m_fifo) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory for the audio buffer"));
    }
}

AlacEncoder::~AlacEncoder() = default;

PcmFormat AlacEncoder::inputFormat() const
{
    return PcmFormat{m_sampleRate, m_channels, SampleFormat::Int16, false};
}

void AlacEncoder::write(const PcmBuffer &buffer)
{
    const PcmFormat &format = buffer.format;
    if (!buffer.isConsistent() || format.sampleRate != m_sampleRate || format.channels != m_channels ||
        format.sampleFormat != SampleFormat::Int16) {
        throw MediaError(Kind::InvalidArgument,
                         QStringLiteral("Audio block is not 16-bit PCM of the file's layout"));
    }
    if (buffer.frameCount == 0) {
        return;
    }
    std::vector<void *> planes;
    std::vector<QByteArray> deinterleaved;
    if (format.interleaved && m_channels > 1) {
        const auto *samples = reinterpret_cast<const int16_t *>(buffer.planes.first().constData());
        deinterleaved.assign(m_channels, QByteArray(qsizetype(buffer.frameCount * 2), Qt::Uninitialized));
        for (int channel = 0; channel < m_channels; ++channel) {
            auto *plane = reinterpret_cast<int16_t *>(deinterleaved[channel].data());
            for (int64_t i = 0; i < buffer.frameCount; ++i) {
                plane[i] = samples[i * m_channels + channel];
            }
            planes.push_back(plane);
        }
    } else {
        for (const QByteArray &plane : buffer.planes) {
            planes.push_back(const_cast<char *>(plane.constData()));
        }
    }
    if (av_audio_fifo_write(m_fifo.get(), planes.data(), int(buffer.frameCount)) < buffer.frameCount) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory for the audio buffer"));
    }
    m_samplesQueued += buffer.frameCount;
    encodeFrames(false);
}

void AlacEncoder::finish()
{
    encodeFrames(true);
    if (const int sent = avcodec_send_frame(m_encoder.get(), nullptr); sent < 0 && sent != AVERROR_EOF) {
        throw encoderError(QStringLiteral("flushing"), sent);
    }
    drain();
    m_output->finish();
}

void AlacEncoder::encodeFrames(bool flushing)
{
    const int frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : kDefaultFrameSize;
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize) {
        sendFrame(frameSize);
    }
    if (flushing && av_audio_fifo_size(m_fifo.get()) > 0) {
        sendFrame(av_audio_fifo_size(m_fifo.get())); // a shorter last frame
    }
}

void AlacEncoder::sendFrame(int frameCount)
{
    av_frame_unref(m_frame.get());
    m_frame->nb_samples = frameCount;
    m_frame->format = m_encoder->sample_fmt;
    m_frame->sample_rate = m_sampleRate;
    if (const int copied = av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout); copied < 0) {
        throw encoderError(QStringLiteral("frame"), copied);
    }
    if (const int allocated = av_frame_get_buffer(m_frame.get(), 0); allocated < 0) {
        throw encoderError(QStringLiteral("frame buffer"), allocated);
    }
    if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(m_frame->extended_data), frameCount) <
        frameCount) {
        throw encoderError(QStringLiteral("reading the buffer"), AVERROR_BUG);
    }
    const bool wholeSilentFrame = frameCount == m_encoder->frame_size && frameIsSilent();
    if (wholeSilentFrame && m_silentPacket) {
        writeSilentFrame();
        return;
    }
    m_frame->pts = m_nextPts;
    m_nextPts += frameCount;
    if (const int sent = avcodec_send_frame(m_encoder.get(), m_frame.get()); sent < 0) {
        throw encoderError(QStringLiteral("encoding"), sent);
    }
    if (wholeSilentFrame) {
        m_silentFramePts = m_frame->pts; // its packet is kept for the next silent frame
    }
    drain();
    m_silentFramePts.reset();
}

bool AlacEncoder::frameIsSilent() const
{
    for (int channel = 0; channel < m_channels; ++channel) {
        const auto *samples = reinterpret_cast<const int16_t *>(m_frame->extended_data[channel]);
        int16_t any = 0;
        for (int i = 0; i < m_frame->nb_samples; ++i) {
            any |= samples[i];
        }
        if (any != 0) {
            return false;
        }
    }
    return true;
}

void AlacEncoder::writeSilentFrame()
{
    av_packet_unref(m_packet.get());
    if (const int copied = av_packet_ref(m_packet.get(), m_silentPacket.get()); copied < 0) {
        throw encoderError(QStringLiteral("silent frame"), copied);
    }
    m_packet->pts = m_packet->dts = m_nextPts;
    m_packet->duration = m_encoder->frame_size;
    m_nextPts += m_encoder->frame_size;
    m_output->writePacket(m_packet.get(), m_streamIndex, m_encoder->time_base);
}

void AlacEncoder::drain()
{
    for (;;) {
        const int received = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        if (received < 0) {
            throw encoderError(QStringLiteral("encoding"), received);
        }
        if (m_packet->duration <= 0) {
            m_packet->duration =
                m_packet->pts >= 0 ? std::min<int64_t>(m_nextPts - m_packet->pts, INT32_MAX) : 0;
        }
        if (m_silentFramePts && m_packet->pts == *m_silentFramePts) {
            m_silentPacket = av::makePacket();
            if (const int copied = av_packet_ref(m_silentPacket.get(), m_packet.get()); copied < 0) {
                m_silentPacket.reset(); // encoded normally next time
            }
        }
        m_output->writePacket(m_packet.get(), m_streamIndex, m_encoder->time_base);
    }
}

} // namespace quelton
