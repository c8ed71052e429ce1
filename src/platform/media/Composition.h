#pragma once

#include <QList>
#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>

namespace quelton {

// Composition time is counted in ticks of 1/600 s, the time base of every
// insertion time and duration of the timeline's composition. 600 ticks are
// 48000 audio frames, so a tick is exactly 80 frames of playback audio.
constexpr int64_t kCompositionTicksPerSecond = 600;
constexpr int64_t kPlaybackSampleRate = 48000;
constexpr int64_t kFramesPerTick = kPlaybackSampleRate / kCompositionTicksPerSecond;

inline int64_t ticksFromSeconds(double seconds)
{
    return std::isfinite(seconds) ? std::llround(seconds * kCompositionTicksPerSecond) : 0;
}
inline double secondsFromTicks(int64_t ticks)
{
    return double(ticks) / kCompositionTicksPerSecond;
}

enum class CompositionMediaType
{
    None = 0,
    Video,
    Audio,
};

// One edit: `duration` ticks of a file's track, taken from the file's time
// zero, placed at `targetStart` on the composition.
struct CompositionSegment
{
    int64_t targetStart = 0;
    int64_t duration = 0;
    QString filePath;
    int sourceTrack = 0; // which track of the file's tracks of that media type (0: the first)

    int64_t targetEnd() const { return targetStart + duration; }
    bool operator==(const CompositionSegment &) const = default;
};

// A track of one media type: its segments, in time order, never overlapping.
// Time between segments is empty (black, or silence).
struct CompositionTrack
{
    int32_t trackID = 0; // 1, 2, ... in creation order; 0 is never used
    CompositionMediaType mediaType = CompositionMediaType::None;
    QList<CompositionSegment> segments;

    int64_t end() const { return segments.isEmpty() ? 0 : segments.last().targetEnd(); }
    // The segment covering `ticks` (start included, end excluded).
    const CompositionSegment *segmentAt(int64_t ticks) const;
};

// The playable arrangement of chunk files that the player plays: tracks of
// segments, built once and then handed to the player as a value.
//
// Threads: a plain value; build it on one thread, then share it read-only.
class Composition
{
public:
    // A new empty track; returns its id.
    int32_t addTrack(CompositionMediaType type);

    // Places `duration` ticks of `filePath` (from its time zero) at `at` on
    // track `trackID`. A segment that begins before `at` and reaches past it
    // is cut at `at`, and one lying wholly inside the new range is dropped:
    // the later insertion wins the overlap. Returns false for
    // an unknown track or a duration of 0 or less.
    bool insertTimeRange(int32_t trackID, int64_t duration, const QString &filePath, int sourceTrack,
                         int64_t at);

    const QList<CompositionTrack> &tracks() const { return m_tracks; }
    const CompositionTrack *trackWithID(int32_t trackID) const;
    QList<const CompositionTrack *> tracksOfType(CompositionMediaType type) const;
    // The end of the last segment of any track.
    int64_t duration() const;
    bool isEmpty() const { return m_tracks.isEmpty(); }

private:
    QList<CompositionTrack> m_tracks;
};

} // namespace quelton
