#include "platform/media/FrameReader.h"

#include "platform/media/MediaError.h"

#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace quelton {

namespace {

using Kind = MediaError::Kind;

constexpr int kMaxDecoderThreads = 4;

// Largest size inside `box` with the aspect ratio of `size`, never larger than `size`.
QSize fitInside(const QSize &size, const QSize &box)
{
    if (box.isEmpty() || (size.width() <= box.width() && size.height() <= box.height())) {
        return size;
    }
    const double scale = std::min(double(box.width()) / size.width(), double(box.height()) / size.height());
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

FrameReader::FrameReader(const QString &path, Threading threading) : m_input(path)
{
    m_streamIndex = m_input.findStream(AVMEDIA_TYPE_VIDEO);
    if (m_streamIndex < 0) {
        throw MediaError(Kind::NoVideoTrack,
                         QStringLiteral("%1 has no video track").arg(m_input.displayName()));
    }
    AVFormatContext *context = m_input.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (int(i) != m_streamIndex) {
            context->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const AVStream *stream = context->streams[m_streamIndex];
    m_timeBase = stream->time_base;
    m_rotationDegrees = m_input.rotationDegrees(m_streamIndex);
    // Slice threads (HEVC wavefront rows) halve a key frame's decoding time
    // and keep frames leaving the decoder with their packets, so a request
    // never decodes a frame past the one it asked for.
    const int threads = std::clamp(QThread::idealThreadCount(), 1, kMaxDecoderThreads);
    const bool frameThreads = threading == Threading::Frames && threads > 1;
    m_decoder = m_input.openDecoder(m_streamIndex, threads, frameThreads);
    // Frames may leave the decoder later than their packets went in.
    m_delaysFrames = stream->codecpar->video_delay > 0 || frameThreads;
    m_packet = av::makePacket();
    m_current = av::makeFrame();
    m_next = av::makeFrame();
}

FrameReader::~FrameReader() = default;

QSize FrameReader::videoSize() const
{
    const AVCodecParameters *parameters = m_input.context()->streams[m_streamIndex]->codecpar;
    return QSize(parameters->width, parameters->height);
}

int64_t FrameReader::toTimestamp(double seconds) const
{
    constexpr double kLimit = 1e9; // about 31 years: far beyond any chunk
    const double clamped = std::clamp(finiteOr(seconds, seconds > 0 ? kLimit : -kLimit), -kLimit, kLimit);
    return std::llround(clamped / av_q2d(m_timeBase));
}

double FrameReader::toSeconds(int64_t timestamp) const
{
    return timestamp * av_q2d(m_timeBase);
}

int64_t FrameReader::timeOf(const AVFrame *frame)
{
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        return frame->best_effort_timestamp;
    }
    return frame->pts != AV_NOPTS_VALUE ? frame->pts : 0;
}

FrameReader::Frame FrameReader::frameAt(double seconds, const Options &options)
{
    if (std::isnan(seconds)) {
        throw MediaError(Kind::InvalidArgument, QStringLiteral("Frame time is not a number"));
    }
    const int64_t target = toTimestamp(seconds);
    const int64_t low = toTimestamp(seconds - std::max(0.0, options.toleranceBeforeSeconds));
    const int64_t high = toTimestamp(seconds + std::max(0.0, options.toleranceAfterSeconds));
    const auto acceptable = [&](int64_t time) { return time >= low && time <= high; };

    if (m_hasCurrent && timeOf(m_current.get()) <= target) {
        const bool nextIsBeyond = m_hasNext && timeOf(m_next.get()) > target;
        const bool atEnd = m_decoderDrained && !m_hasNext;
        if (acceptable(timeOf(m_current.get())) || nextIsBeyond || atEnd) {
            return convert(m_current.get(), options.maxSize);
        }
    }
    if (shouldSeek(target)) {
        seekTo(target);
    }

    for (;;) {
        if (!m_hasNext) {
            // When frames leave the decoder with their packets, a packet that starts after the target
            // proves the current frame is the one on screen at the target.
            const bool canPeek = m_hasCurrent && !m_delaysFrames;
            if (!decodeNext(canPeek ? std::optional<int64_t>(target) : std::nullopt)) {
                if (m_hasCurrent) {
                    return convert(m_current.get(), options.maxSize); // the end, or the next packet is beyond
                }
                throw MediaError(
                    Kind::InvalidData,
                    QStringLiteral("%1: no decodable frame at %2 s").arg(m_input.displayName()).arg(seconds));
            }
        }
        const int64_t time = timeOf(m_next.get());
        if (time <= target || !m_hasCurrent) {
            // At or before the target, or the first frame after it when nothing comes before.
            std::swap(m_current, m_next);
            m_hasCurrent = true;
            m_hasNext = false;
            if (time > target || acceptable(time)) {
                return convert(m_current.get(), options.maxSize);
            }
            continue;
        }
        return convert(m_current.get(), options.maxSize); // m_next stays for a later call
    }
}

std::optional<double> FrameReader::nextFrameSeconds()
{
    if (!m_hasCurrent) {
        return std::nullopt;
    }
    if (!m_hasNext && !decodeNext(std::nullopt)) {
        return std::nullopt;
    }
    return toSeconds(timeOf(m_next.get()));
}

bool FrameReader::shouldSeek(int64_t target) const
{
    if (m_hasCurrent && timeOf(m_current.get()) > target) {
        return true; // going back
    }
    if (m_hasNext && timeOf(m_next.get()) > target) {
        return true; // only reachable when nothing decoded lies at or before the target
    }
    // Going forward: seek only when a key frame lies beyond the next frame and
    // at or before the target; decoding on is cheaper otherwise.
    AVStream *stream = m_input.context()->streams[m_streamIndex];
    const int keyIndex = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry *key = keyIndex >= 0 ? avformat_index_get_entry(stream, keyIndex) : nullptr;
    if (!key) {
        return false;
    }
    if (!m_hasCurrent && !m_hasNext) {
        return m_demuxerDone || keyIndex > 0; // at the start of the file, or nothing left to decode
    }
    const int64_t position = m_hasNext ? timeOf(m_next.get()) : timeOf(m_current.get());
    if (key->timestamp <= position) {
        return false;
    }
    const int positionIndex =
        av_index_search_timestamp(stream, position, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    return positionIndex < 0 || keyIndex > positionIndex + 1;
}

void FrameReader::seekTo(int64_t timestamp)
{
    AVFormatContext *context = m_input.context();
    int result = av_seek_frame(context, m_streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        result = av_seek_frame(context, m_streamIndex, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    }
    if (result < 0) {
        result = avio_seek(context->pb, 0, SEEK_SET) < 0 ? -1 : 0;
    }
    if (result < 0) {
        throw MediaError(Kind::InvalidData, QStringLiteral("%1: cannot seek").arg(m_input.displayName()));
    }
    avcodec_flush_buffers(m_decoder.get());
    resetPosition();
    ++m_seekCount;
}

void FrameReader::resetPosition()
{
    m_hasCurrent = false;
    m_hasNext = false;
    if (m_hasPendingPacket) {
        av_packet_unref(m_packet.get());
        m_hasPendingPacket = false;
    }
    m_demuxerDone = false;
    m_decoderDrained = false;
}

FrameReader::Step FrameReader::receiveInto(AVFrame *frame)
{
    const int result = avcodec_receive_frame(m_decoder.get(), frame);
    if (result == 0) {
        return Step::Frame;
    }
    if (result == AVERROR_EOF) {
        m_decoderDrained = true;
        return Step::End;
    }
    // EAGAIN, or a damaged frame: feed more unless the input is exhausted.
    return m_demuxerDone ? Step::End : Step::NeedPacket;
}

bool FrameReader::readPacket()
{
    for (;;) {
        const int result = av_read_frame(m_input.context(), m_packet.get());
        if (result < 0) {
            return false; // the end, or a truncated file: what was read stays usable
        }
        if (m_packet->stream_index == m_streamIndex) {
            return true;
        }
        av_packet_unref(m_packet.get());
    }
}

bool FrameReader::decodeNext(std::optional<int64_t> stopBeyond)
{
    for (;;) {
        if (m_decoderDrained) {
            return false;
        }
        const Step step = receiveInto(m_next.get());
        if (step == Step::Frame) {
            m_hasNext = true;
            return true;
        }
        if (step == Step::End) {
            if (!m_demuxerDone) {
                continue;
            }
            m_decoderDrained = true;
            return false;
        }
        if (!m_hasPendingPacket) {
            if (!readPacket()) {
                m_demuxerDone = true;
                avcodec_send_packet(m_decoder.get(), nullptr); // drain what the decoder holds
                continue;
            }
            m_hasPendingPacket = true;
        }
        if (stopBeyond && m_packet->pts != AV_NOPTS_VALUE && m_packet->pts > *stopBeyond) {
            return false; // keep the packet for the next request
        }
        const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
        if (sent != AVERROR(EAGAIN)) {
            av_packet_unref(m_packet.get()); // sent, or damaged and skipped
            m_hasPendingPacket = false;
        }
    }
}

FrameReader::Frame FrameReader::convert(const AVFrame *frame, const QSize &maxSize)
{
    const QSize source(frame->width, frame->height);
    const bool quarterTurn = m_rotationDegrees == 90 || m_rotationDegrees == 270;
    const QSize box = quarterTurn ? maxSize.transposed() : maxSize;
    const QSize target = fitInside(source, box);

    m_scaler.reset(sws_getCachedContext(m_scaler.release(), source.width(), source.height(),
                                        AVPixelFormat(frame->format), target.width(), target.height(),
                                        AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        throw MediaError(Kind::ConverterFailed,
                         QStringLiteral("%1: cannot convert its frames").arg(m_input.displayName()));
    }
    const int colorSpace =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : int(frame->colorspace);
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const int *coefficients = sws_getCoefficients(colorSpace);
    sws_setColorspaceDetails(m_scaler.get(), coefficients, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);

    QImage image(target, QImage::Format_RGB32);
    if (image.isNull()) {
        throw MediaError(
            Kind::OutOfMemory,
            QStringLiteral("Out of memory for a %1×%2 frame").arg(target.width()).arg(target.height()));
    }
    uint8_t *destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, destination, destinationStride);

    if (m_rotationDegrees != 0) {
        image = image.transformed(QTransform().rotate(m_rotationDegrees));
    }
    return Frame{std::move(image), toSeconds(timeOf(frame))};
}

} // namespace quelton
