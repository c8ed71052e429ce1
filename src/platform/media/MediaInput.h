#pragma once

#include "platform/media/AvHandles.h"

#include <QString>

namespace quelton {

// One opened media file, for reading. Only regular files are opened, only
// through FFmpeg's `file` protocol and only with the `mov` demuxer (MP4, M4A
// and their relatives); anything else is refused with a MediaError that
// names the file and the reason. Stream information is read at opening.
//
// Threads: an instance is used by one thread at a time; separate instances
// are independent.
class MediaInput
{
public:
    explicit MediaInput(const QString &path); // throws MediaError

    AVFormatContext *context() const { return m_context.get(); }
    const QString &path() const { return m_path; }

    // Index of the main stream of that type, or -1 when there is none.
    int findStream(AVMediaType type) const;
    // Number of streams of that type.
    int streamCount(AVMediaType type) const;

    // Duration in seconds of the whole file (0 when unknown).
    double durationSeconds() const;

    // Clockwise quarter turns (0, 90, 180, 270) a viewer applies to the stream.
    int rotationDegrees(int streamIndex) const;

    // An opened decoder for the stream; `threads` 0 lets FFmpeg choose.
    // With `frameThreads` frames are decoded in parallel and leave the
    // decoder a few packets late; otherwise a frame leaves as soon as its
    // packet went in. Throws MediaError(DecoderFailed).
    av::CodecContextPtr openDecoder(int streamIndex, int threads = 1, bool frameThreads = false) const;

    // The file name alone, for messages.
    QString displayName() const;

private:
    QString m_path;
    av::InputContextPtr m_context;
};

// Sets FFmpeg's global log level once (errors only) so damaged files do not
// flood standard error. Called by every entry point of the media layer.
void initializeMediaLogging();

} // namespace quelton
