#include "platform/media/MediaOutput.h"

#include "platform/media/MediaError.h"
#include "platform/media/MediaInput.h"

#include <QFile>
#include <QFileInfo>

namespace quelton {

namespace {
using Kind = MediaError::Kind;
}

MediaOutput::MediaOutput(const QString &path, const char *muxer) : m_path(path)
{
    initializeMediaLogging();
    const int allocated = avformat_alloc_output_context2(&m_context, nullptr, muxer, nullptr);
    if (allocated < 0 || !m_context) {
        throw MediaError(Kind::WriteFailed,
                         QStringLiteral("Cannot create a %1 writer: %2")
                             .arg(QString::fromUtf8(muxer), MediaError::describe(allocated)));
    }
    av::Dictionary options;
    options.set("protocol_whitelist", "file");
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int opened = avio_open2(&m_context->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, options.slot());
    if (opened < 0) {
        avformat_free_context(m_context);
        m_context = nullptr;
        throw MediaError(Kind::WriteFailed,
                         QStringLiteral("Cannot create %1: %2").arg(path, MediaError::describe(opened)));
    }
    m_context->flush_packets = 1; // hand each finished fragment to the file at once
}

MediaOutput::~MediaOutput()
{
    if (m_context) {
        avio_closep(&m_context->pb);
        avformat_free_context(m_context);
    }
}

bool MediaOutput::wantsGlobalHeader() const
{
    return m_context->oformat->flags & AVFMT_GLOBALHEADER;
}

void MediaOutput::fail(const QString &what, int averror)
{
    if (m_failure.isEmpty()) {
        m_failure = QStringLiteral("%1: %2 failed: %3")
                        .arg(QFileInfo(m_path).fileName(), what, MediaError::describe(averror));
    }
    throw MediaError(Kind::WriteFailed, m_failure);
}

void MediaOutput::check(const QString &what, int result)
{
    if (!m_failure.isEmpty()) {
        throw MediaError(Kind::WriteFailed, m_failure);
    }
    if (result < 0) {
        fail(what, result);
    }
    if (m_context && m_context->pb && m_context->pb->error < 0) {
        fail(what, m_context->pb->error);
    }
}

int MediaOutput::addStream(const AVCodecContext *encoder)
{
    AVStream *stream = avformat_new_stream(m_context, nullptr);
    if (!stream) {
        throw MediaError(Kind::OutOfMemory, QStringLiteral("Out of memory adding a stream"));
    }
    check(QStringLiteral("adding a stream"), avcodec_parameters_from_context(stream->codecpar, encoder));
    stream->time_base = encoder->time_base;
    return stream->index;
}

void MediaOutput::writeHeader(av::Dictionary &options)
{
    check(QStringLiteral("writing the header"), avformat_write_header(m_context, options.slot()));
    m_headerWritten = true;
    if (AVDictionaryEntry *unused = av_dict_get(*options.slot(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        fail(QStringLiteral("option %1").arg(QString::fromUtf8(unused->key)), AVERROR(EINVAL));
    }
}

void MediaOutput::writePacket(AVPacket *packet, int streamIndex, AVRational encoderTimeBase)
{
    if (m_finished) {
        throw MediaError(Kind::WriteFailed, QStringLiteral("%1 is already finished").arg(m_path));
    }
    packet->stream_index = streamIndex;
    av_packet_rescale_ts(packet, encoderTimeBase, m_context->streams[streamIndex]->time_base);
    check(QStringLiteral("writing"), av_interleaved_write_frame(m_context, packet));
}

void MediaOutput::flush()
{
    if (m_finished) {
        throw MediaError(Kind::WriteFailed, QStringLiteral("%1 is already finished").arg(m_path));
    }
    check(QStringLiteral("flushing"), av_write_frame(m_context, nullptr));
    avio_flush(m_context->pb);
    check(QStringLiteral("flushing"), 0);
}

void MediaOutput::finish()
{
    if (m_finished) {
        return;
    }
    if (!m_failure.isEmpty()) {
        throw MediaError(Kind::WriteFailed, m_failure);
    }
    if (!m_headerWritten) {
        fail(QStringLiteral("finishing"), AVERROR(EINVAL));
    }
    check(QStringLiteral("writing the trailer"), av_write_trailer(m_context));
    avio_flush(m_context->pb);
    check(QStringLiteral("flushing"), 0);
    const int closed = avio_closep(&m_context->pb);
    m_finished = true;
    if (closed < 0) {
        fail(QStringLiteral("closing"), closed);
    }
}

} // namespace quelton
