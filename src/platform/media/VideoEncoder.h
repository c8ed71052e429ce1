#pragma once

#include "platform/media/AvHandles.h"
#include "platform/media/MediaOutput.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace quelton {

// Encodes screen pictures into a fragmented MP4 file with one H.264 (libx264,
// High profile) or HEVC (libx265, Main profile) track. The file is written
// fragment by fragment (a new fragment at every key frame), so a process
// killed mid-chunk leaves a file that is readable up to its last complete
// fragment. No B-frames: packets leave in presentation order, and every
// packet carries its duration.
//
// The same picture handed in again (the same QImage, by cacheKey()) is not
// encoded: the sample before it lasts until the next different picture, and
// the last one until the end given to finish(). So that a killed writer still
// loses at most `maxHoldSeconds`, a picture held that long (the file's first
// picture: one second) is encoded once more (a small frame of skipped blocks)
// and the fragment is written out at once.
//
// Pictures are BGRA (QImage::Format_RGB32/ARGB32); a picture of the capture
// size, or one pixel larger, is cropped to the encoded size; any other size
// is scaled to it.
//
// Threads: one thread at a time (the chunk writer's queue).
class VideoEncoder
{
public:
    enum class Codec
    {
        H264,
        Hevc
    };

    struct Config
    {
        Codec codec = Codec::Hevc;
        QSize captureSize;         // size of the pictures handed in
        int frameRate = 1;         // frames per second (sets the time base and the rate control)
        int64_t bitrate = 500000;  // average bits per second
        int keyFrameInterval = 10; // a key frame (and a new fragment) every this many frames
        int maxHoldSeconds = 10;   // a repeated picture reaches the file at least this often
    };

    // Opens the encoder, creates the file and writes its header. Throws MediaError.
    VideoEncoder(const QString &path, const Config &config);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // 4:2:0 needs even sides: an odd capture side loses its last pixel row or column.
    static QSize encodedSizeFor(const QSize &captureSize);
    QSize encodedSize() const { return m_encodedSize; }

    // The time base of `encode`: 1/(frameRate × 1000) s, so a frame duration
    // is exactly 1000 ticks and capture times keep millisecond-per-frame precision.
    AVRational timeBase() const { return m_timeBase; }
    int64_t ticksPerFrame() const { return 1000; }

    // Encodes one picture shown from `pts` for `duration` ticks; `pts` must be
    // greater than the previous one. Throws MediaError.
    void encode(const QImage &picture, int64_t pts, int64_t duration);
    // Drains the encoder and writes the trailer. The last picture is shown
    // for `lastDuration` ticks when given (a chunk ending at its last
    // picture's time, so the file ends where its row does), otherwise for the
    // duration it was given. Throws MediaError.
    void finish(std::optional<int64_t> lastDuration = std::nullopt);

    int64_t packetsWritten() const { return m_packetsWritten; }
    // Pictures handed in again that did not reach the encoder.
    int64_t repeatsSkipped() const { return m_repeatsSkipped; }
    int64_t keyFramesWritten() const { return m_keyFramesWritten; }

    // FFmpeg encoder name and private options used for a codec, so the same
    // settings can be given to the ffmpeg command line (benchmarks).
    static const char *encoderName(Codec codec);
    static QList<QPair<QString, QString>> encoderOptions(Codec codec);

private:
    void convertInto(const QImage &picture);
    void drain(bool flushing);

    QString m_path;
    Config m_config;
    QSize m_encodedSize;
    AVRational m_timeBase{1, 1000};
    av::CodecContextPtr m_encoder;
    std::unique_ptr<MediaOutput> m_output;
    int m_streamIndex = -1;
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
    // The newest packet, written when the next one comes (it is shown until
    // then) or at the finish (with the last picture's duration).
    av::PacketPtr m_held;
    bool m_hasHeld = false;
    void writeHeld();
    av::SwsContextPtr m_scaler;
    qint64 m_convertedKey = -1;                          // QImage::cacheKey() of the picture in m_frame
    std::deque<std::pair<int64_t, int64_t>> m_durations; // (pts, duration) of frames inside the encoder
    int64_t m_lastPts = INT64_MIN;
    int64_t m_lastDuration = 1;           // duration given with m_lastPts
    int64_t m_lastEncodedPts = INT64_MIN; // the newest picture sent to the encoder
    int64_t m_repeatsSkipped = 0;
    int64_t m_framesSent = 0;
    int64_t m_packetsWritten = 0;
    int64_t m_keyFramesWritten = 0;
};

} // namespace quelton
