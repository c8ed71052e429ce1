#pragma once

#include "platform/media/AvHandles.h"

#include <QString>

namespace quelton {

// One media file being written by an FFmpeg muxer, through the `file`
// protocol only. Every muxer and I/O result is checked: a failure throws a
// MediaError(WriteFailed) with FFmpeg's reason, and later calls keep failing
// with the first reason.
//
// Destroying an unfinished output closes the file without its trailer (what
// a crash would leave: readable up to the last fragment for fragmented MP4).
//
// Threads: one thread at a time.
class MediaOutput
{
public:
    // Creates (or truncates) the file. `muxer` is FFmpeg's short name ("mp4", "ipod").
    MediaOutput(const QString &path, const char *muxer);
    ~MediaOutput();
    MediaOutput(const MediaOutput &) = delete;
    MediaOutput &operator=(const MediaOutput &) = delete;

    // Whether the muxer wants codec headers out of band (set AV_CODEC_FLAG_GLOBAL_HEADER).
    bool wantsGlobalHeader() const;
    // Adds a stream described by an opened encoder; returns its index.
    int addStream(const AVCodecContext *encoder);
    // `options` are muxer options ("movflags", ...); unknown ones are an error.
    void writeHeader(av::Dictionary &options);
    // Writes one encoded packet whose times are in `encoderTimeBase`.
    void writePacket(AVPacket *packet, int streamIndex, AVRational encoderTimeBase);
    // Writes out what the muxer buffered (for fragmented MP4: closes the
    // current fragment), so it is on disk even if the process dies next.
    void flush();
    // Writes the trailer and closes the file.
    void finish();

    const QString &path() const { return m_path; }
    bool isFinished() const { return m_finished; }

private:
    [[noreturn]] void fail(const QString &what, int averror);
    void check(const QString &what, int result);

    QString m_path;
    AVFormatContext *m_context = nullptr; // owned; freed with its I/O context in the destructor
    bool m_headerWritten = false;
    bool m_finished = false;
    QString m_failure; // first failure, repeated by every later call
};

} // namespace quelton
