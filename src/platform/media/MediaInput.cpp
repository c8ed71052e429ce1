#include "platform/media/MediaInput.h"

#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace quelton {

namespace {

using Kind = MediaError::Kind;

// The demuxer whose short name is "mov" (it serves .mp4 and .m4a too).
constexpr const char *kDemuxerName = "mov";
constexpr const char *kDemuxerWhitelist = "mov,mp4,m4a,3gp,3g2,mj2";

// Whether the first box of the file has a type that ISO media files start
// with, to tell "not an MP4 at all" from "a damaged MP4" in messages.
bool looksLikeIsoMedia(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(8);
    if (head.size() < 8) {
        return false;
    }
    static const std::array<QByteArray, 10> boxTypes = {"ftyp", "moov", "mdat", "free", "skip",
                                                        "wide", "moof", "styp", "sidx", "pnot"};
    const QByteArray type = head.mid(4, 4);
    for (const QByteArray &known : boxTypes) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

void checkIsReadableFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    std::error_code error;
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), error);
    if (error || !std::filesystem::exists(status)) {
        throw MediaError(Kind::FileNotFound, QStringLiteral("Media file not found: %1").arg(path));
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw MediaError(Kind::NotARegularFile, QStringLiteral("%1 is not a regular file").arg(name));
    }
    if (QFileInfo(path).size() == 0) {
        throw MediaError(Kind::EmptyFile, QStringLiteral("%1 is empty").arg(name));
    }
}

} // namespace

void initializeMediaLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("QUELTON_FFMPEG_VERBOSE")) {
            av_log_set_level(AV_LOG_ERROR);
        }
    });
}

MediaInput::MediaInput(const QString &path) : m_path(path)
{
    initializeMediaLogging();
    checkIsReadableFile(path);

    const AVInputFormat *demuxer = av_find_input_format(kDemuxerName);
    if (!demuxer) {
        throw MediaError(Kind::UnsupportedFormat, QStringLiteral("The MP4 demuxer is not available"));
    }
    av::Dictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", kDemuxerWhitelist);
    options.set("enable_drefs", 0LL); // never follow references to other files

    AVFormatContext *raw = nullptr;
    // The explicit "file:" keeps a colon in the path from naming another protocol.
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int opened = avformat_open_input(&raw, url.constData(), demuxer, options.slot());
    if (opened < 0) {
        if (looksLikeIsoMedia(path)) {
            throw MediaError(Kind::InvalidData, QStringLiteral("%1 is damaged or incomplete: %2")
                                                    .arg(displayName(), MediaError::describe(opened)));
        }
        throw MediaError(Kind::UnsupportedFormat,
                         QStringLiteral("%1 is not an MP4 or M4A media file").arg(displayName()));
    }
    m_context.reset(raw);

    const int found = avformat_find_stream_info(m_context.get(), nullptr);
    if (found < 0) {
        throw MediaError(
            Kind::InvalidData,
            QStringLiteral("%1 has unreadable streams: %2").arg(displayName(), MediaError::describe(found)));
    }
}

QString MediaInput::displayName() const
{
    return QFileInfo(m_path).fileName();
}

int MediaInput::findStream(AVMediaType type) const
{
    const int index = av_find_best_stream(m_context.get(), type, -1, -1, nullptr, 0);
    return index >= 0 ? index : -1;
}

int MediaInput::streamCount(AVMediaType type) const
{
    int count = 0;
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        if (m_context->streams[i]->codecpar->codec_type == type) {
            ++count;
        }
    }
    return count;
}

double MediaInput::durationSeconds() const
{
    const AVFormatContext *context = m_context.get();
    if (context->duration > 0) {
        return double(context->duration) / AV_TIME_BASE;
    }
    double longest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->duration > 0) {
            longest = std::max(longest, stream->duration * av_q2d(stream->time_base));
        }
    }
    return longest;
}

int MediaInput::rotationDegrees(int streamIndex) const
{
    const AVStream *stream = m_context->streams[streamIndex];
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) {
        return 0;
    }
    // The matrix stores the counter-clockwise angle; viewers turn the picture clockwise.
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise)) {
        return 0;
    }
    int degrees = int(std::lround(-counterClockwise)) % 360;
    if (degrees < 0) {
        degrees += 360;
    }
    return (degrees + 45) / 90 * 90 % 360; // nearest quarter turn
}

av::CodecContextPtr MediaInput::openDecoder(int streamIndex, int threads, bool frameThreads) const
{
    const AVStream *stream = m_context->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        throw MediaError(
            Kind::DecoderFailed,
            QStringLiteral("%1: no decoder for its %2 stream")
                .arg(displayName(), QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))));
    }
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory opening a decoder"));
    }
    int result = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (result >= 0) {
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = threads;
        decoder->thread_type = frameThreads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        result = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (result < 0) {
        throw MediaError(Kind::DecoderFailed, QStringLiteral("%1: cannot open the %2 decoder: %3")
                                                  .arg(displayName(), QString::fromUtf8(codec->name),
                                                       MediaError::describe(result)));
    }
    return decoder;
}

} // namespace quelton
