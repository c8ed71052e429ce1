#include "platform/media/CompositionVideoRenderer.h"

#include "platform/media/MediaError.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quelton {

namespace {

constexpr int64_t kOpenAheadFrames = kPlaybackSampleRate;
// While playing, look at the clock at least this often, so the picture
// follows the audio clock however it drifts against the steady clock.
constexpr auto kMaxWait = std::chrono::milliseconds(40);
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr size_t kKeptReaders = 3;

int64_t startFrame(const CompositionSegment &segment)
{
    return segment.targetStart * kFramesPerTick;
}
int64_t endFrame(const CompositionSegment &segment)
{
    return segment.targetEnd() * kFramesPerTick;
}

} // namespace

struct CompositionVideoRenderer::Cursor
{
    const CompositionTrack *track = nullptr;
    // Readers of the segments used last (the current one first) and of the
    // one opened ahead: going back and forth across a boundary reopens nothing.
    std::vector<std::pair<int, std::unique_ptr<FrameReader>>> readers;
    QSet<int> failedSegments;

    FrameReader *find(int segmentIndex)
    {
        for (auto it = readers.begin(); it != readers.end(); ++it) {
            if (it->first == segmentIndex) {
                std::rotate(readers.begin(), it, it + 1); // most recent first
                return readers.front().second.get();
            }
        }
        return nullptr;
    }
    void keep(int segmentIndex, std::unique_ptr<FrameReader> reader)
    {
        readers.insert(readers.begin(), {segmentIndex, std::move(reader)});
        if (readers.size() > kKeptReaders) {
            readers.pop_back();
        }
    }
    void drop(int segmentIndex)
    {
        std::erase_if(readers, [&](const auto &entry) { return entry.first == segmentIndex; });
    }
};

CompositionVideoRenderer::CompositionVideoRenderer(Callbacks callbacks) : m_callbacks(std::move(callbacks))
{
    m_thread = std::thread([this] { run(); });
}

CompositionVideoRenderer::~CompositionVideoRenderer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CompositionVideoRenderer::setComposition(std::shared_ptr<const Composition> composition)
{
    {
        std::lock_guard lock(m_mutex);
        m_composition = std::move(composition);
        m_compositionChanged = true;
        m_seek.reset();
        ++m_epoch;
    }
    m_wake.notify_all();
}

void CompositionVideoRenderer::setSizeHint(const QSize &size)
{
    std::lock_guard lock(m_mutex);
    m_sizeHint = size;
}

void CompositionVideoRenderer::seek(int64_t frame, double toleranceBefore, double toleranceAfter,
                                    uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        m_seek = std::make_tuple(frame, toleranceBefore, toleranceAfter, generation);
        ++m_epoch;
    }
    m_wake.notify_all();
}

void CompositionVideoRenderer::play(ClockFunction clock)
{
    {
        std::lock_guard lock(m_mutex);
        m_clock = std::move(clock);
        m_playing = true;
        m_playStarted = true;
        ++m_epoch;
    }
    m_wake.notify_all();
}

void CompositionVideoRenderer::pause()
{
    std::lock_guard lock(m_mutex);
    m_playing = false;
    ++m_epoch;
}

void CompositionVideoRenderer::run()
{
    auto deadline = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, deadline, [&] {
            return m_stop || m_compositionChanged || m_seek ||
                   (m_playing && (m_playStarted || std::chrono::steady_clock::now() >= deadline));
        });
        m_playStarted = false;
        if (m_stop) {
            return;
        }
        if (m_compositionChanged) {
            m_compositionChanged = false;
            auto composition = m_composition;
            lock.unlock();
            resetCursors(composition); // files are closed outside the lock
            lock.lock();
            continue;
        }
        const uint64_t epoch = m_epoch;
        if (m_seek) {
            const auto [frame, before, after, generation] = *m_seek;
            m_seek.reset();
            const bool playing = m_playing;
            lock.unlock();
            const QImage picture = pictureAt(frame, before, after);
            m_callbacks.picture(picture, generation); // first the picture, then the look ahead
            // Paused, the next picture is not needed yet: the renderer stays free
            // for the next seek, and the first playing turn looks ahead.
            m_nextChange = playing ? nextChangeAfter(frame) : frame;
            lock.lock();
            deadline = std::chrono::steady_clock::now();
            continue;
        }
        if (!m_playing) {
            deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
            continue;
        }
        const int64_t now = m_clock ? m_clock() : 0;
        lock.unlock();
        int64_t nextChange = m_nextChange;
        std::optional<QImage> picture;
        // Which segment is on screen now; decode only when that or the frame changes.
        const Cursor *cursor = nullptr;
        int segment = -1;
        for (const auto &candidate : m_cursors) {
            if (const CompositionSegment *s = candidate->track->segmentAt(now / kFramesPerTick)) {
                cursor = candidate.get();
                segment = int(s - candidate->track->segments.constData());
                break;
            }
        }
        if (cursor != m_shownCursor || segment != m_shownSegment || now >= m_nextChange) {
            picture = pictureAt(now, 0, 0);
        }
        lock.lock();
        if (picture && epoch == m_epoch) {
            lock.unlock();
            m_callbacks.picture(*picture, 0);
            nextChange = nextChangeAfter(now);
            lock.lock();
            m_nextChange = nextChange;
        }
        const int64_t framesAhead = std::max<int64_t>(0, m_nextChange - now);
        const auto untilChange = std::chrono::microseconds(framesAhead * 1'000'000 / kPlaybackSampleRate);
        deadline =
            std::chrono::steady_clock::now() + std::min<std::chrono::microseconds>(untilChange, kMaxWait);
    }
}

void CompositionVideoRenderer::resetCursors(const std::shared_ptr<const Composition> &composition)
{
    m_cursors.clear();
    m_current = composition;
    m_shownCursor = nullptr;
    m_shownSegment = -2;
    m_nextChange = 0;
    if (!m_current) {
        return;
    }
    for (const CompositionTrack *track : m_current->tracksOfType(CompositionMediaType::Video)) {
        auto cursor = std::make_unique<Cursor>();
        cursor->track = track;
        m_cursors.push_back(std::move(cursor));
    }
}

QImage CompositionVideoRenderer::pictureAt(int64_t frame, double toleranceBefore, double toleranceAfter)
{
    QSize sizeHint;
    {
        std::lock_guard lock(m_mutex);
        sizeHint = m_sizeHint;
    }
    // At the very end the last picture stays on screen.
    if (m_current && frame >= m_current->duration() * kFramesPerTick) {
        frame = std::max<int64_t>(0, m_current->duration() * kFramesPerTick - 1);
    }
    m_shownCursor = nullptr;
    m_shownSegment = -1;
    // The first video track with a segment at this time is the one shown.
    for (const auto &cursorPtr : m_cursors) {
        Cursor &cursor = *cursorPtr;
        const CompositionSegment *segment = cursor.track->segmentAt(frame / kFramesPerTick);
        if (!segment || frame >= endFrame(*segment)) {
            continue;
        }
        const int index = int(segment - cursor.track->segments.constData());
        m_shownCursor = &cursor;
        m_shownSegment = index;
        FrameReader *reader = readerFor(cursor, index);
        if (!reader) {
            return {};
        }
        try {
            FrameReader::Options options;
            options.toleranceBeforeSeconds = toleranceBefore;
            options.toleranceAfterSeconds = toleranceAfter;
            options.maxSize = sizeHint;
            return reader->frameAt(double(frame - startFrame(*segment)) / kPlaybackSampleRate, options).image;
        } catch (const MediaError &error) {
            fail(cursor, index, error.message());
            return {};
        }
    }
    return {};
}

int64_t CompositionVideoRenderer::nextChangeAfter(int64_t frame)
{
    // The next segment start of any track (a picture may appear there), with
    // its file opened ahead when it is close.
    int64_t change = kNever;
    for (const auto &cursorPtr : m_cursors) {
        Cursor &cursor = *cursorPtr;
        const QList<CompositionSegment> &segments = cursor.track->segments;
        auto it = std::upper_bound(segments.cbegin(), segments.cend(), frame,
                                   [](int64_t f, const CompositionSegment &s) { return f < startFrame(s); });
        if (it != segments.cend()) {
            change = std::min(change, startFrame(*it));
            if (startFrame(*it) - frame <= kOpenAheadFrames) {
                openAhead(cursor, int(it - segments.cbegin()));
            }
        }
    }
    if (!m_shownCursor || m_shownSegment < 0) {
        return change;
    }
    Cursor &cursor = *m_shownCursor;
    const CompositionSegment &segment = cursor.track->segments[m_shownSegment];
    int64_t end = endFrame(segment);
    if (FrameReader *reader = cursor.find(m_shownSegment)) {
        try {
            if (const std::optional<double> next = reader->nextFrameSeconds()) {
                const auto at = startFrame(segment) + int64_t(std::ceil(*next * kPlaybackSampleRate));
                end = std::clamp(at, frame + 1, end);
            }
        } catch (const MediaError &error) {
            fail(cursor, m_shownSegment, error.message());
        }
    }
    return std::min(change, end);
}

FrameReader *CompositionVideoRenderer::readerFor(Cursor &cursor, int segmentIndex)
{
    if (FrameReader *reader = cursor.find(segmentIndex)) {
        return reader;
    }
    if (cursor.failedSegments.contains(segmentIndex)) {
        return nullptr;
    }
    try {
        cursor.keep(segmentIndex,
                    std::make_unique<FrameReader>(cursor.track->segments[segmentIndex].filePath));
        return cursor.readers.front().second.get();
    } catch (const MediaError &error) {
        fail(cursor, segmentIndex, error.message());
        return nullptr;
    }
}

void CompositionVideoRenderer::openAhead(Cursor &cursor, int segmentIndex)
{
    const bool open = std::any_of(cursor.readers.cbegin(), cursor.readers.cend(),
                                  [&](const auto &entry) { return entry.first == segmentIndex; });
    if (open || cursor.failedSegments.contains(segmentIndex)) {
        return;
    }
    try {
        auto reader = std::make_unique<FrameReader>(cursor.track->segments[segmentIndex].filePath);
        // Behind the current reader, so the one on screen stays kept.
        cursor.readers.insert(cursor.readers.empty() ? cursor.readers.begin() : cursor.readers.begin() + 1,
                              {segmentIndex, std::move(reader)});
        if (cursor.readers.size() > kKeptReaders) {
            cursor.readers.pop_back();
        }
    } catch (const MediaError &error) {
        fail(cursor, segmentIndex, error.message());
    }
}

void CompositionVideoRenderer::fail(Cursor &cursor, int segmentIndex, const QString &reason)
{
    cursor.drop(segmentIndex);
    if (!cursor.failedSegments.contains(segmentIndex)) {
        cursor.failedSegments.insert(segmentIndex);
        if (m_callbacks.error) {
            m_callbacks.error(
                QStringLiteral("Video of %1 cannot be shown, black instead: %2")
                    .arg(QFileInfo(cursor.track->segments[segmentIndex].filePath).fileName(), reason));
        }
    }
}

} // namespace quelton
