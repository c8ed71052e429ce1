#include "platform/media/AudioConverter.h"

#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <array>
#include <vector>

namespace quelton {

namespace {

using Kind = MediaError::Kind;

MediaError converterError(const QString &what)
{
    return MediaError(Kind::ConverterFailed, QStringLiteral("Audio conversion failed: %1").arg(what));
}

} // namespace

AVSampleFormat AudioConverter::toAvFormat(const PcmFormat &format)
{
    const bool planar = !format.interleaved && format.channels > 1;
    switch (format.sampleFormat) {
    case SampleFormat::UInt8:
        return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    case SampleFormat::Int16:
        return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleFormat::Int32:
        return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case SampleFormat::Float32:
        return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleFormat::Float64:
        return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    case SampleFormat::Invalid:
        break;
    }
    return AV_SAMPLE_FMT_NONE;
}

PcmFormat AudioConverter::fromAv(AVSampleFormat format, int sampleRate, int channels)
{
    PcmFormat result{sampleRate, channels, SampleFormat::Invalid, !av_sample_fmt_is_planar(format)};
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        result.sampleFormat = SampleFormat::UInt8;
        break;
    case AV_SAMPLE_FMT_S16:
        result.sampleFormat = SampleFormat::Int16;
        break;
    case AV_SAMPLE_FMT_S32:
        result.sampleFormat = SampleFormat::Int32;
        break;
    case AV_SAMPLE_FMT_FLT:
        result.sampleFormat = SampleFormat::Float32;
        break;
    case AV_SAMPLE_FMT_DBL:
        result.sampleFormat = SampleFormat::Float64;
        break;
    default:
        break;
    }
    return result;
}

AudioConverter::AudioConverter(const PcmFormat &input, const PcmFormat &output)
    : m_input(input), m_output(output)
{
    if (!input.isValid() || !output.isValid()) {
        throw converterError(QStringLiteral("invalid PCM layout"));
    }
    AVChannelLayout inputLayout;
    AVChannelLayout outputLayout;
    av_channel_layout_default(&inputLayout, input.channels);
    av_channel_layout_default(&outputLayout, output.channels);

    SwrContext *raw = nullptr;
    int result = swr_alloc_set_opts2(&raw, &outputLayout, toAvFormat(output), output.sampleRate, &inputLayout,
                                     toAvFormat(input), input.sampleRate, 0, nullptr);
    m_resampler.reset(raw);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    if (result < 0 || !m_resampler) {
        throw converterError(MediaError::describe(result));
    }
    if (input.channels == 1 && output.channels == 2) {
        const std::array<double, 2> spread = {1.0, 1.0}; // [out][in]
        result = swr_set_matrix(m_resampler.get(), spread.data(), 1);
    } else if (input.channels == 2 && output.channels == 1) {
        const std::array<double, 2> average = {0.5, 0.5};
        result = swr_set_matrix(m_resampler.get(), average.data(), 2);
    }
    if (result >= 0) {
        result = swr_init(m_resampler.get());
    }
    if (result < 0) {
        throw converterError(MediaError::describe(result));
    }
}

PcmBuffer AudioConverter::convert(const PcmBuffer &buffer)
{
    if (!buffer.isConsistent() || !(buffer.format == m_input)) {
        throw converterError(QStringLiteral("buffer does not match the converter's input layout"));
    }
    std::vector<const uint8_t *> planes;
    for (const QByteArray &plane : buffer.planes) {
        planes.push_back(reinterpret_cast<const uint8_t *>(plane.constData()));
    }
    return convert(planes.data(), int(buffer.frameCount));
}

PcmBuffer AudioConverter::convert(const uint8_t *const *planes, int frameCount)
{
    if (frameCount <= 0) {
        return PcmBuffer{m_output, {}, 0};
    }
    return run(planes, frameCount);
}

PcmBuffer AudioConverter::flush()
{
    return run(nullptr, 0);
}

PcmBuffer AudioConverter::run(const uint8_t *const *planes, int frameCount)
{
    const int capacity = swr_get_out_samples(m_resampler.get(), frameCount);
    PcmBuffer output{m_output, {}, 0};
    if (capacity <= 0) {
        return output;
    }
    const int planeCount = m_output.interleaved ? 1 : m_output.channels;
    const int samplesPerFrame = m_output.interleaved ? m_output.channels : 1;
    const qsizetype planeBytes =
        qsizetype(capacity) * samplesPerFrame * bytesPerSample(m_output.sampleFormat);
    std::vector<uint8_t *> outputPlanes;
    for (int i = 0; i < planeCount; ++i) {
        output.planes.append(QByteArray(planeBytes, Qt::Uninitialized));
        outputPlanes.push_back(reinterpret_cast<uint8_t *>(output.planes.last().data()));
    }
    const int produced = swr_convert(m_resampler.get(), outputPlanes.data(), capacity,
                                     const_cast<const uint8_t **>(planes), frameCount);
    if (produced < 0) {
        throw converterError(MediaError::describe(produced));
    }
    const qsizetype usedBytes = qsizetype(produced) * samplesPerFrame * bytesPerSample(m_output.sampleFormat);
    for (QByteArray &plane : output.planes) {
        plane.truncate(usedBytes);
    }
    output.frameCount = produced;
    return output;
}

} // namespace quelton
