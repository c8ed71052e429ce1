#pragma once

#include "platform/media/Composition.h"
#include "platform/media/FrameReader.h"

#include <QImage>
#include <QSet>
#include <QSize>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quelton {

// Decodes the pictures of a composition's video tracks on a thread of its
// own: after a seek, the picture at the sought time; while playing, the
// picture on screen at the player's clock (the frame with the largest time at
// or before it), each one decoded once, when it becomes due. Where no video
// track has a segment, and where a file cannot be read, the picture is
// black (a null QImage). Each video track keeps one FrameReader for its
// current segment and opens the next segment's file about a second before
// its boundary.
//
// Threads: the public functions are called from one thread (the player's);
// the callbacks run on the renderer's thread. m_mutex guards the requests
// (composition, seek, play state, epoch); the decoding state belongs to the
// renderer's thread alone.
class CompositionVideoRenderer
{
public:
    struct Callbacks
    {
        // A new picture; `seekGeneration` is the generation of the seek it
        // answers, or 0 for a picture of playback.
        std::function<void(const QImage &picture, uint64_t seekGeneration)> picture;
        std::function<void(const QString &message)> error;
    };
    // The player's clock, in 48 kHz frames from the composition's start; any thread.
    using ClockFunction = std::function<int64_t()>;

    explicit CompositionVideoRenderer(Callbacks callbacks);
    ~CompositionVideoRenderer();
    CompositionVideoRenderer(const CompositionVideoRenderer &) = delete;
    CompositionVideoRenderer &operator=(const CompositionVideoRenderer &) = delete;

    void setComposition(std::shared_ptr<const Composition> composition);
    // Largest picture size wanted (the surface's size); empty for full size.
    void setSizeHint(const QSize &size);
    // Show the picture at `frame`; tolerances in seconds (infinity allowed).
    void seek(int64_t frame, double toleranceBefore, double toleranceAfter, uint64_t generation);
    void play(ClockFunction clock);
    void pause();

private:
    struct Cursor;
    struct Request;
    void run();
    // Decodes the picture at `frame` and remembers which segment shows it.
    QImage pictureAt(int64_t frame, double toleranceBefore, double toleranceAfter);
    // The frame at which the picture changes next (a new frame, the end of
    // the shown segment or the start of another); opens files ahead.
    int64_t nextChangeAfter(int64_t frame);
    FrameReader *readerFor(Cursor &cursor, int segmentIndex);
    void openAhead(Cursor &cursor, int segmentIndex);
    void fail(Cursor &cursor, int segmentIndex, const QString &reason);
    void resetCursors(const std::shared_ptr<const Composition> &composition);

    Callbacks m_callbacks;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex:
    std::shared_ptr<const Composition> m_composition;
    bool m_compositionChanged = false;
    QSize m_sizeHint;
    std::optional<std::tuple<int64_t, double, double, uint64_t>> m_seek;
    ClockFunction m_clock;
    bool m_playing = false;
    bool m_playStarted = false; // wakes the thread from its paused wait
    uint64_t m_epoch = 0;
    bool m_stop = false;
    // Renderer thread only:
    std::shared_ptr<const Composition> m_current;
    std::vector<std::unique_ptr<Cursor>> m_cursors;
    Cursor *m_shownCursor = nullptr;
    int m_shownSegment = -2; // -1: black
    int64_t m_nextChange = 0;
};

} // namespace quelton
