#include "platform/media/VideoEncoder.h"

#include "platform/media/MediaError.h"
#include "platform/media/MediaInput.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace quelton {

namespace {

using Kind = MediaError::Kind;

MediaError encoderError(const QString &what, int averror)
{
    return MediaError(Kind::EncoderFailed,
                      QStringLiteral("Video encoder: %1: %2").arg(what, MediaError::describe(averror)));
}

} // namespace

const char *VideoEncoder::encoderName(Codec codec)
{
    return codec == Codec::Hevc ? "libx265" : "libx264";
}

QList<QPair<QString, QString>> VideoEncoder::encoderOptions(Codec codec)
{
    // Screen recording is live: no look-ahead or B-frames (frames leave the
    // encoder at once and in order), and presets fast enough for a capture
    // loop. Key frames come exactly every keyFrameInterval frames (no scene
    // cuts), so every fragment of a chunk spans the same time. A few worker
    // threads: at screen-recording rates a pool per core only adds wake-ups.
    if (codec == Codec::Hevc) {
        return {{QStringLiteral("preset"), QStringLiteral("ultrafast")},
                {QStringLiteral("tune"), QStringLiteral("zerolatency")},
                {QStringLiteral("profile"), QStringLiteral("main")},
                {QStringLiteral("x265-params"), QStringLiteral("log-level=error:scenecut=0:pools=4")}};
    }
    return {{QStringLiteral("preset"), QStringLiteral("veryfast")},
            {QStringLiteral("tune"), QStringLiteral("zerolatency")},
            {QStringLiteral("profile"), QStringLiteral("high")},
            {QStringLiteral("sc_threshold"), QStringLiteral("0")}};
}

QSize VideoEncoder::encodedSizeFor(const QSize &captureSize)
{
    return QSize(captureSize.width() & ~1, captureSize.height() & ~1);
}

VideoEncoder::VideoEncoder(const QString &path, const Config &config)
    : m_path(path), m_config(config), m_encodedSize(encodedSizeFor(config.captureSize))
{
    initializeMediaLogging();
    if (m_encodedSize.width() < 2 || m_encodedSize.height() < 2 || config.frameRate <= 0 ||
        config.frameRate > 1000 || config.bitrate <= 0 || config.keyFrameInterval <= 0) {
        throw MediaError(Kind::InvalidArgument,
                         QStringLiteral("Invalid video settings (%1×%2 at %3 fps, %4 bit/s)")
                             .arg(config.captureSize.width())
                             .arg(config.captureSize.height())
                             .arg(config.frameRate)
                             .arg(config.bitrate));
    }
    m_timeBase = AVRational{1, config.frameRate * 1000};

    const AVCodec *codec = avcodec_find_encoder_by_name(encoderName(config.codec));
    if (!codec) {
        throw MediaError(Kind::EncoderFailed, QStringLiteral("The %1 encoder is not available")
                                                  .arg(QString::fromUtf8(encoderName(config.codec))));
    }
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory opening the video encoder"));
    }
    AVCodecContext *encoder = m_encoder.get();
    encoder->width = m_encodedSize.width();
    encoder->height = m_encodedSize.height();
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = m_timeBase;
    encoder->framerate = AVRational{config.frameRate, 1};
    encoder->bit_rate = config.bitrate;
    encoder->gop_size = config.keyFrameInterval;
    encoder->max_b_frames = 0;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_IEC61966_2_1; // screen pictures are sRGB
    encoder->color_range = AVCOL_RANGE_MPEG;

    // The file (and its muxer) first: the muxer decides about global headers.
    m_output = std::make_unique<MediaOutput>(path, "mp4");
    if (m_output->wantsGlobalHeader()) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av::Dictionary codecOptions;
    for (const auto &[key, value] : encoderOptions(config.codec)) {
        codecOptions.set(key.toUtf8().constData(), value.toUtf8().constData());
    }
    if (const int opened = avcodec_open2(encoder, codec, codecOptions.slot()); opened < 0) {
        throw encoderError(QStringLiteral("cannot open %1").arg(QString::fromUtf8(codec->name)), opened);
    }
    if (const AVDictionaryEntry *unused =
            av_dict_get(*codecOptions.slot(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        throw MediaError(
            Kind::EncoderFailed,
            QStringLiteral("Video encoder: unknown option %1").arg(QString::fromUtf8(unused->key)));
    }
    m_streamIndex = m_output->addStream(encoder);

    // A fragment at each key frame and at least every second: a killed
    // writer loses at most the last second of the screen, as of the sound.
    av::Dictionary muxerOptions;
    muxerOptions.set("movflags", "frag_keyframe+empty_moov+default_base_moof");
    muxerOptions.set("frag_duration", "1000000");
    m_output->writeHeader(muxerOptions);

    m_frame = av::makeFrame();
    m_frame->format = encoder->pix_fmt;
    m_frame->width = encoder->width;
    m_frame->height = encoder->height;
    m_frame->colorspace = encoder->colorspace;
    m_frame->color_range = encoder->color_range;
    if (const int allocated = av_frame_get_buffer(m_frame.get(), 0); allocated < 0) {
        throw encoderError(QStringLiteral("frame buffer"), allocated);
    }
    m_packet = av::makePacket();
    m_held = av::makePacket();
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::convertInto(const QImage &picture)
{
    QImage source = picture;
    const QImage::Format format = picture.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        source = picture.convertToFormat(QImage::Format_RGB32);
    }
    // The capture size, or one pixel over on an odd side: crop. Anything else: scale.
    const QSize size = source.size();
    const bool crop = size.width() - m_encodedSize.width() <= 1 && size.width() >= m_encodedSize.width() &&
                      size.height() - m_encodedSize.height() <= 1 && size.height() >= m_encodedSize.height();
    const QSize sourceSize = crop ? m_encodedSize : size;

    m_scaler.reset(sws_getCachedContext(m_scaler.release(), sourceSize.width(), sourceSize.height(),
                                        AV_PIX_FMT_RGB32, m_encodedSize.width(), m_encodedSize.height(),
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        throw MediaError(Kind::ConverterFailed,
                         QStringLiteral("Cannot convert %1×%2 pictures for the encoder")
                             .arg(size.width())
                             .arg(size.height()));
    }
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(m_scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    if (const int writable = av_frame_make_writable(m_frame.get()); writable < 0) {
        throw encoderError(QStringLiteral("frame buffer"), writable);
    }
    const uint8_t *planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(source.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler.get(), planes, strides, 0, sourceSize.height(), m_frame->data, m_frame->linesize);
}

void VideoEncoder::encode(const QImage &picture, int64_t pts, int64_t duration)
{
    if (picture.isNull()) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("Empty picture"));
    }
    if (pts <= m_lastPts) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("Picture times must increase"));
    }
    const bool repeated = picture.cacheKey() == m_convertedKey && m_lastEncodedPts != INT64_MIN;
    // The first picture of a file goes to disk after a second, so even a
    // file killed early on an unchanging screen decodes; later ones after
    // maxHoldSeconds.
    const int64_t holdSeconds = m_framesSent == 1 ? 1 : m_config.maxHoldSeconds;
    const int64_t holdTicks = holdSeconds * m_timeBase.den;
    m_lastPts = pts;
    m_lastDuration = std::max<int64_t>(duration, 1);
    if (repeated && pts - m_lastEncodedPts < holdTicks) {
        ++m_repeatsSkipped; // the picture before goes on until the next one
        return;
    }
    if (!repeated) {
        m_convertedKey = -1; // stays unset if the conversion fails
        convertInto(picture);
        m_convertedKey = picture.cacheKey();
    }
    m_frame->pts = pts;
    m_durations.emplace_back(pts, m_lastDuration);
    if (const int sent = avcodec_send_frame(m_encoder.get(), m_frame.get()); sent < 0) {
        m_durations.pop_back();
        throw encoderError(QStringLiteral("encoding"), sent);
    }
    m_lastEncodedPts = pts;
    ++m_framesSent;
    drain(false);
    if (repeated) {
        // Nothing changed for a while: what was held so far goes to disk now.
        m_output->flush();
    }
}

void VideoEncoder::finish(std::optional<int64_t> lastDuration)
{
    if (const int sent = avcodec_send_frame(m_encoder.get(), nullptr); sent < 0 && sent != AVERROR_EOF) {
        throw encoderError(QStringLiteral("flushing"), sent);
    }
    drain(true);
    if (m_hasHeld) {
        // The last encoded picture lasts through the repeats after it.
        const int64_t end = m_lastPts + (lastDuration ? std::max<int64_t>(*lastDuration, 1) : m_lastDuration);
        m_held->duration = std::max<int64_t>(end - m_held->pts, 1);
        writeHeld();
    }
    m_output->finish();
}

void VideoEncoder::writeHeld()
{
    if (m_held->flags & AV_PKT_FLAG_KEY) {
        ++m_keyFramesWritten;
    }
    ++m_packetsWritten;
    m_hasHeld = false;
    m_output->writePacket(m_held.get(), m_streamIndex, m_timeBase); // unrefs the packet
}

void VideoEncoder::drain(bool flushing)
{
    for (;;) {
        const int received = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        if (received < 0) {
            throw encoderError(flushing ? QStringLiteral("flushing") : QStringLiteral("encoding"), received);
        }
        // Every packet carries the duration its picture was given.
        while (!m_durations.empty() && m_durations.front().first < m_packet->pts) {
            m_durations.pop_front();
        }
        if (!m_durations.empty() && m_durations.front().first == m_packet->pts) {
            m_packet->duration = m_durations.front().second;
            m_durations.pop_front();
        } else if (m_packet->duration <= 0) {
            m_packet->duration = ticksPerFrame();
        }
        if (m_hasHeld) {
            // Shown until the next picture, however many repeats came between.
            if (m_packet->pts > m_held->pts) {
                m_held->duration = m_packet->pts - m_held->pts;
            }
            writeHeld();
        }
        av_packet_move_ref(m_held.get(), m_packet.get());
        m_hasHeld = true;
    }
}

} // namespace quelton
