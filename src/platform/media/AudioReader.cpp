#include "platform/media/AudioReader.h"

#include "platform/media/MediaError.h"

#include <algorithm>
#include <cmath>

namespace quelton {

namespace {

using Kind = MediaError::Kind;

constexpr int kFifoStartFrames = 8192;

} // namespace

AudioReader::AudioReader(const QString &path, const PcmFormat &output) : m_input(path), m_output(output)
{
    const bool supported =
        output.isValid() && output.interleaved &&
        (output.sampleFormat == SampleFormat::Int16 || output.sampleFormat == SampleFormat::Float32);
    if (!supported) {
        throw MediaError(Kind::InvalidArgument,
                         QStringLiteral("Audio can be read only as interleaved 16-bit or float samples"));
    }
    m_streamIndex = m_input.findStream(AVMEDIA_TYPE_AUDIO);
    if (m_streamIndex < 0) {
        throw MediaError(Kind::NoAudioTrack,
                         QStringLiteral("%1 has no audio track").arg(m_input.displayName()));
    }
    AVFormatContext *context = m_input.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (int(i) != m_streamIndex) {
            context->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    m_timeBase = context->streams[m_streamIndex]->time_base;
    m_decoder = m_input.openDecoder(m_streamIndex, 1);
    m_packet = av::makePacket();
    m_frame = av::makeFrame();
    m_fifo.reset(av_audio_fifo_alloc(AudioConverter::toAvFormat(output), output.channels, kFifoStartFrames));
    if (!m_fifo) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory for an audio buffer"));
    }
}

AudioReader::~AudioReader() = default;

PcmFormat AudioReader::sourceFormat() const
{
    return AudioConverter::fromAv(m_decoder->sample_fmt, m_decoder->sample_rate,
                                  m_decoder->ch_layout.nb_channels);
}

bool AudioReader::atEnd() const
{
    return m_finished && av_audio_fifo_size(m_fifo.get()) == 0;
}

PcmBuffer AudioReader::readBlock(int64_t maxFrames)
{
    PcmBuffer block{m_output, {}, 0};
    if (maxFrames <= 0) {
        return block;
    }
    fill(maxFrames);
    const int64_t available = std::min<int64_t>(maxFrames, av_audio_fifo_size(m_fifo.get()));
    QByteArray data(qsizetype(available * m_output.channels * bytesPerSample(m_output.sampleFormat)),
                    Qt::Uninitialized);
    block.frameCount = readInto(reinterpret_cast<uint8_t *>(data.data()), available);
    block.planes = {std::move(data)};
    return block;
}

int64_t AudioReader::read(std::span<float> out)
{
    if (m_output.sampleFormat != SampleFormat::Float32) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("This reader delivers 16-bit samples"));
    }
    const int64_t frames = int64_t(out.size()) / m_output.channels;
    fill(frames);
    return readInto(reinterpret_cast<uint8_t *>(out.data()), frames);
}

int64_t AudioReader::read(std::span<int16_t> out)
{
    if (m_output.sampleFormat != SampleFormat::Int16) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("This reader delivers float samples"));
    }
    const int64_t frames = int64_t(out.size()) / m_output.channels;
    fill(frames);
    return readInto(reinterpret_cast<uint8_t *>(out.data()), frames);
}

int64_t AudioReader::readInto(uint8_t *destination, int64_t maxFrames)
{
    const int64_t count = std::min<int64_t>(maxFrames, av_audio_fifo_size(m_fifo.get()));
    if (count <= 0) {
        return 0;
    }
    void *planes[1] = {destination};
    const int read = std::max(av_audio_fifo_read(m_fifo.get(), planes, int(count)), 0);
    m_positionFrames += read;
    return read;
}

double AudioReader::positionSeconds() const
{
    return double(m_positionFrames) / m_output.sampleRate;
}

void AudioReader::seek(double seconds)
{
    if (std::isnan(seconds)) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("Audio seek time is not a number"));
    }
    const double clamped = std::clamp(seconds, 0.0, 1e9);
    const int64_t timestamp = av_rescale_q(std::llround(clamped * AV_TIME_BASE), AV_TIME_BASE_Q, m_timeBase);
    AVFormatContext *context = m_input.context();
    int result = av_seek_frame(context, m_streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        result = av_seek_frame(context, m_streamIndex, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    }
    if (result < 0) {
        throw MediaError(Kind::InvalidData, QStringLiteral("%1: cannot seek").arg(m_input.displayName()));
    }
    avcodec_flush_buffers(m_decoder.get());
    av_audio_fifo_reset(m_fifo.get());
    m_converter.reset(); // its resampling history belongs to the old position
    m_demuxerDone = false;
    m_finished = false;
    m_positionFrames = std::llround(clamped * m_output.sampleRate);
    m_seekTargetFrames = m_positionFrames;
}

void AudioReader::fill(int64_t wantedFrames)
{
    while (!m_finished && av_audio_fifo_size(m_fifo.get()) < wantedFrames) {
        if (!decodeOneFrame()) {
            if (m_converter) {
                push(m_converter->flush());
            }
            m_finished = true;
        }
    }
}

bool AudioReader::decodeOneFrame()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (received == 0) {
            ensureConverter(m_frame.get());
            const PcmBuffer converted = m_converter->convert(m_frame->extended_data, m_frame->nb_samples);
            if (m_seekTargetFrames >= 0) {
                alignAfterSeek(m_frame.get(), converted);
            } else {
                push(converted);
            }
            av_frame_unref(m_frame.get());
            return true;
        }
        if (received == AVERROR_EOF || (m_demuxerDone && received != AVERROR(EAGAIN))) {
            return false;
        }
        if (m_demuxerDone) {
            return false;
        }
        // Needs input (or the last frame was damaged): feed the next packet of our track.
        int result = 0;
        do {
            av_packet_unref(m_packet.get());
            result = av_read_frame(m_input.context(), m_packet.get());
        } while (result >= 0 && m_packet->stream_index != m_streamIndex);
        if (result == AVERROR_EOF) {
            m_demuxerDone = true; // the end, or a truncated file: keep what was decoded
            avcodec_send_packet(m_decoder.get(), nullptr);
            continue;
        }
        if (result < 0) {
            // Not the end: the rest of the file could not be read. Callers must
            // not take what came before for the whole file.
            m_demuxerDone = true;
            m_finished = true;
            throw MediaError(Kind::ReadFailed, QStringLiteral("%1: reading failed: %2")
                                                   .arg(m_input.displayName(), MediaError::describe(result)));
        }
        avcodec_send_packet(m_decoder.get(), m_packet.get()); // a damaged packet is skipped
        av_packet_unref(m_packet.get());
    }
}

void AudioReader::ensureConverter(const AVFrame *frame)
{
    const PcmFormat source = AudioConverter::fromAv(AVSampleFormat(frame->format), frame->sample_rate,
                                                    frame->ch_layout.nb_channels);
    if (m_converter && m_converter->inputFormat() == source) {
        return;
    }
    if (!source.isValid()) {
        throw MediaError(Kind::ConverterFailed,
                         QStringLiteral("%1: unsupported audio sample layout").arg(m_input.displayName()));
    }
    if (m_converter) {
        push(m_converter->flush());
    }
    m_converter = std::make_unique<AudioConverter>(source, m_output);
}

void AudioReader::push(const PcmBuffer &converted)
{
    pushFrom(converted, 0);
}

void AudioReader::pushFrom(const PcmBuffer &converted, int64_t firstFrame)
{
    const int64_t frames = converted.frameCount - firstFrame;
    if (frames <= 0) {
        return;
    }
    const qsizetype offset =
        qsizetype(firstFrame * m_output.channels * bytesPerSample(m_output.sampleFormat));
    void *planes[1] = {const_cast<char *>(converted.planes.first().constData() + offset)};
    if (av_audio_fifo_write(m_fifo.get(), planes, int(frames)) < frames) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory for decoded audio"));
    }
}

void AudioReader::pushSilence(int64_t frames)
{
    if (frames <= 0) {
        return;
    }
    const QByteArray zeros(qsizetype(frames * m_output.channels * bytesPerSample(m_output.sampleFormat)),
                           '\0');
    push(PcmBuffer::interleaved(m_output, zeros));
}

// The first audio decoded after a seek starts at or before the target (the
// demuxer lands on the packet before it): drop what lies ahead of the target.
// Should a file give audio that starts after the target, the hole is filled
// with silence so every sample keeps its time.
void AudioReader::alignAfterSeek(const AVFrame *frame, const PcmBuffer &converted)
{
    const int64_t timestamp =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (timestamp == AV_NOPTS_VALUE) {
        m_seekTargetFrames = -1; // no time to align to: take the audio as it comes
        push(converted);
        return;
    }
    const int64_t frameStart = av_rescale_q(timestamp, m_timeBase, AVRational{1, m_output.sampleRate});
    const int64_t ahead = m_seekTargetFrames - frameStart;
    if (ahead >= converted.frameCount) {
        return; // wholly before the target
    }
    m_seekTargetFrames = -1;
    if (ahead >= 0) {
        pushFrom(converted, ahead);
    } else {
        pushSilence(-ahead);
        push(converted);
    }
}

} // namespace quelton
