#include "platform/media/Composition.h"

#include <algorithm>

namespace quelton {

const CompositionSegment *CompositionTrack::segmentAt(int64_t ticks) const
{
    // Segments are sorted and disjoint: the last one starting at or before `ticks`.
    auto it = std::upper_bound(segments.cbegin(), segments.cend(), ticks,
                               [](int64_t t, const CompositionSegment &s) { return t < s.targetStart; });
    if (it == segments.cbegin()) {
        return nullptr;
    }
    --it;
    return ticks < it->targetEnd() ? &*it : nullptr;
}

int32_t Composition::addTrack(CompositionMediaType type)
{
    CompositionTrack track;
    track.trackID = int32_t(m_tracks.size() + 1);
    track.mediaType = type;
    m_tracks.append(track);
    return track.trackID;
}

bool Composition::insertTimeRange(int32_t trackID, int64_t duration, const QString &filePath, int sourceTrack,
                                  int64_t at)
{
    if (trackID <= 0 || trackID > m_tracks.size() || duration <= 0) {
        return false;
    }
    QList<CompositionSegment> &segments = m_tracks[trackID - 1].segments;
    const CompositionSegment inserted{at, duration, filePath, sourceTrack};
    QList<CompositionSegment> result;
    result.reserve(segments.size() + 1);
    for (const CompositionSegment &segment : std::as_const(segments)) {
        if (segment.targetEnd() <= at || segment.targetStart >= inserted.targetEnd()) {
            result.append(segment);
            continue;
        }
        // Overlapped: keep only the part before the new segment. (A part
        // after it would need a source offset other than the file's zero.)
        if (segment.targetStart < at) {
            CompositionSegment head = segment;
            head.duration = at - segment.targetStart;
            result.append(head);
        }
    }
    result.append(inserted);
    std::stable_sort(result.begin(), result.end(),
                     [](const CompositionSegment &a, const CompositionSegment &b) {
                         return a.targetStart < b.targetStart;
                     });
    segments = std::move(result);
    return true;
}

const CompositionTrack *Composition::trackWithID(int32_t trackID) const
{
    if (trackID <= 0 || trackID > m_tracks.size()) {
        return nullptr;
    }
    return &m_tracks[trackID - 1];
}

QList<const CompositionTrack *> Composition::tracksOfType(CompositionMediaType type) const
{
    QList<const CompositionTrack *> result;
    for (const CompositionTrack &track : m_tracks) {
        if (track.mediaType == type) {
            result.append(&track);
        }
    }
    return result;
}

int64_t Composition::duration() const
{
    int64_t end = 0;
    for (const CompositionTrack &track : m_tracks) {
        end = std::max(end, track.end());
    }
    return end;
}

} // namespace quelton
