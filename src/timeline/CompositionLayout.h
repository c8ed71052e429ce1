#pragma once

#include "store/RecordingSegment.h"
#include "timeline/TimelineTypes.h"

#include <QList>

#include <optional>

namespace quelton {

// What goes into the playable composition and where: the recordings within
// an hour of the selection, joined into runs of continuous recorded time
// (pauses of 1 s or less bridged) laid back to back over 10000 units, one
// block per recording. Also the mappings between the scrubber, dates and the
// composition axis.
//
// Threads: any thread; pure functions.
namespace CompositionLayout {

struct Layout
{
    QList<VisualBlock> blocks;
    double scale = 100; // composition units per second of composition time
};

// Stable sort by start.
void sortSegmentsByStart(QList<RecordingSegment> &rows);

// None when no recording overlaps selection ± 3600 s (touching an edge is not enough).
std::optional<Layout> compute(const QDateTime &selection, const QList<RecordingSegment> &rows);

// A scrubber position to a date over the scrubber's blocks; none without blocks.
std::optional<QDateTime> mapScrubberXToDate(const QList<VisualBlock> &visualBlocks, double x);

// A date to its composition position over the composition blocks; 0 without blocks.
double mapDateToCompositionTime(const QList<VisualBlock> &compositionBlocks, const QDateTime &date);

} // namespace CompositionLayout
} // namespace quelton
