#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// The one error type of the media layer. `what()` and `message()` carry a
// readable text that names the file and the cause; `kind()` lets callers tell
// the cases apart without parsing text.
class MediaError : public std::runtime_error
{
public:
    enum class Kind
    {
        None = 0,
        FileNotFound,      // no file at that path
        NotARegularFile,   // a folder, device, pipe or socket
        EmptyFile,         // zero bytes
        UnsupportedFormat, // not an MP4/M4A file that the mov demuxer accepts
        InvalidData,       // the container or a stream is damaged
        ReadFailed,        // reading the file failed part way (not its end)
        NoVideoTrack,
        NoAudioTrack,
        DecoderFailed, // no decoder, or it refused the stream
        EncoderFailed,
        ConverterFailed, // swscale/swresample could not be set up or failed
        WriteFailed,     // the output file could not be created or written
        InvalidArgument,
        OutOfMemory,
    };

    MediaError(Kind kind, const QString &message);

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

    // FFmpeg's own text for an error code ("Invalid data found when processing input").
    static QString describe(int averror);

private:
    Kind m_kind;
    QString m_message;
};

} // namespace quelton
