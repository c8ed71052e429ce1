#pragma once

#include "platform/media/AvHandles.h"
#include "platform/media/MediaInput.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace quelton {

// Reads the pictures of a video file as QImages: the frame shown at a time,
// exactly or within a tolerance, scaled down to fit a box.
//
// Times only moving forward (OCR walking a chunk, playback) are served by
// decoding onward from where the previous call stopped; a time behind the
// current position, or beyond the next key frame, seeks to the key frame at
// or before it.
//
// Threads: a FrameReader is not thread-safe; use each instance from one
// thread at a time (it may move between threads). Instances are
// independent, so several threads may each read with their own.
class FrameReader
{
public:
    struct Options
    {
        // Any frame whose time lies in [t - toleranceBefore, t + toleranceAfter]
        // is acceptable; with both 0 the answer is the frame on screen at t
        // (the last frame whose time is <= t).
        double toleranceBeforeSeconds = 0;
        double toleranceAfterSeconds = 0;
        // Fit the picture inside this box, keeping its aspect ratio; never
        // enlarged. An empty size gives the full picture.
        QSize maxSize;
    };

    struct Frame
    {
        QImage image;           // Format_RGB32, rotation applied
        double timeSeconds = 0; // presentation time of the frame returned
    };

    // How the decoder spreads its work over threads.
    enum class Threading
    {
        // Rows of one frame in parallel: each frame leaves the decoder with
        // its packet, so a request never decodes past the frame it needs.
        Slices,
        // Several frames in parallel: more frames per second over a run of
        // frames (a walk from a key frame), each leaving a few packets late.
        Frames,
    };

    explicit FrameReader(const QString &path, Threading threading = Threading::Slices); // throws MediaError
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // The frame at `seconds`. Times before the first frame give the first
    // frame; times after the last frame give the last frame. Throws
    // MediaError when no frame can be decoded.
    Frame frameAt(double seconds, const Options &options);
    Frame frameAt(double seconds) { return frameAt(seconds, Options()); }

    // The presentation time of the frame that follows the one frameAt()
    // returned last, decoding it (without converting it) when needed; none
    // at the end of the stream or before the first frameAt(). Playback uses
    // it to know when the picture on screen changes next.
    std::optional<double> nextFrameSeconds();

    QSize videoSize() const; // as stored, before rotation
    int rotationDegrees() const { return m_rotationDegrees; }
    double durationSeconds() const { return m_input.durationSeconds(); }
    const QString &path() const { return m_input.path(); }
    // How often the reader jumped to a key frame (diagnostics and tests).
    int seekCount() const { return m_seekCount; }

private:
    enum class Step
    {
        Frame,
        NeedPacket,
        End
    };

    void seekTo(int64_t timestamp);
    void resetPosition();
    // Decodes the next frame into `m_next`; false at the end of the stream.
    bool decodeNext(std::optional<int64_t> stopBeyond);
    Step receiveInto(AVFrame *frame);
    bool readPacket();
    bool shouldSeek(int64_t target) const;
    Frame convert(const AVFrame *frame, const QSize &maxSize);
    int64_t toTimestamp(double seconds) const;
    double toSeconds(int64_t timestamp) const;
    static int64_t timeOf(const AVFrame *frame);

    MediaInput m_input;
    int m_streamIndex = -1;
    AVRational m_timeBase{1, 1};
    int m_rotationDegrees = 0;
    bool m_delaysFrames = false; // reordering or frame threads: no deciding from packet times
    av::CodecContextPtr m_decoder;
    av::SwsContextPtr m_scaler;
    av::PacketPtr m_packet;
    av::FramePtr m_current; // last frame decoded with time <= the last request
    av::FramePtr m_next;    // a frame decoded beyond the last request, kept for the next one
    bool m_hasCurrent = false;
    bool m_hasNext = false;
    bool m_hasPendingPacket = false; // m_packet read but not yet sent to the decoder
    bool m_demuxerDone = false;
    bool m_decoderDrained = false;
    int m_seekCount = 0;
};

} // namespace quelton
