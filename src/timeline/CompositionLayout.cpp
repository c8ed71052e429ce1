#include "timeline/CompositionLayout.h"

#include "timeline/RecordingRepairs.h"

#include <algorithm>

namespace quelton::CompositionLayout {

namespace {

constexpr qint64 kWindowSeconds = 3600;
constexpr double kAxisUnits = 10000;
constexpr qint64 kRunBridgeMs = 1000;

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to) / 1000.0;
}

struct Run
{
    QDateTime start;
    QDateTime end;
    double x0 = 0;
    double x1 = 0;
};

double positionThroughRuns(const QList<Run> &runs, const QDateTime &date)
{
    for (const Run &run : runs) {
        if (run.start <= date && date <= run.end) {
            const double length = secondsBetween(run.start, run.end);
            const double fraction = length > 0 ? secondsBetween(run.start, date) / length : 0;
            return run.x0 + (run.x1 - run.x0) * fraction;
        }
    }
    return !runs.isEmpty() && date < runs.first().start ? 0 : kAxisUnits;
}

} // namespace

void sortSegmentsByStart(QList<RecordingSegment> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const RecordingSegment &a, const RecordingSegment &b) {
        return a.startTime < b.startTime;
    });
}

std::optional<Layout> compute(const QDateTime &selection, const QList<RecordingSegment> &rows)
{
    const QDateTime windowStart = selection.addSecs(-kWindowSeconds);
    const QDateTime windowEnd = selection.addSecs(kWindowSeconds);
    QList<RecordingSegment> inWindow;
    for (const RecordingSegment &row : rows) {
        if (row.endTime > windowStart && row.startTime < windowEnd) {
            inWindow.append(row);
        }
    }
    if (inWindow.isEmpty()) {
        return std::nullopt;
    }
    sortSegmentsByStart(inWindow);

    QList<Run> runs;
    Run current{inWindow.first().startTime, inWindow.first().endTime};
    for (qsizetype i = 1; i < inWindow.size(); ++i) {
        const RecordingSegment &row = inWindow[i];
        if (row.startTime <= current.end.addMSecs(kRunBridgeMs)) {
            current.end = std::max(current.end, row.endTime);
        } else {
            runs.append(current);
            current = Run{row.startTime, row.endTime};
        }
    }
    runs.append(current);

    double total = 0;
    for (const Run &run : runs) {
        total += secondsBetween(run.start, run.end);
    }
    Layout layout;
    layout.scale = total > 0 ? kAxisUnits / total : 100;
    double position = 0;
    for (Run &run : runs) {
        run.x0 = position;
        run.x1 = position + layout.scale * secondsBetween(run.start, run.end);
        position = run.x1;
    }
    for (const RecordingSegment &row : inWindow) {
        VisualBlock block;
        block.start = positionThroughRuns(runs, row.startTime);
        block.width = std::max(positionThroughRuns(runs, row.endTime) - block.start, 1.0);
        block.startTime = row.startTime;
        block.endTime = row.endTime;
        block.recordingID = row.id;
        block.isVideo = RecordingRepairs::isVideoClass(row);
        layout.blocks.append(block);
    }
    return layout;
}

std::optional<QDateTime> mapScrubberXToDate(const QList<VisualBlock> &visualBlocks, double x)
{
    if (visualBlocks.isEmpty()) {
        return std::nullopt;
    }
    const double clamped = std::clamp(x, 0.0, std::max(0.0, visualBlocks.last().end()));
    for (const VisualBlock &block : visualBlocks) {
        if (block.start <= clamped && clamped <= block.end()) {
            if (block.width <= 0) {
                return block.startTime;
            }
            const double fraction = (clamped - block.start) / block.width;
            return block.startTime.addMSecs(
                qint64(std::llround(fraction * block.startTime.msecsTo(block.endTime))));
        }
    }
    return clamped <= visualBlocks.first().start ? visualBlocks.first().startTime
                                                 : visualBlocks.last().endTime;
}

double mapDateToCompositionTime(const QList<VisualBlock> &compositionBlocks, const QDateTime &date)
{
    if (compositionBlocks.isEmpty()) {
        return 0;
    }
    for (const VisualBlock &block : compositionBlocks) {
        if (block.startTime <= date && date <= block.endTime) {
            const double length = secondsBetween(block.startTime, block.endTime);
            const double fraction = length > 0 ? secondsBetween(block.startTime, date) / length : 0;
            return block.start + block.width * fraction;
        }
    }
    const VisualBlock *latest = nullptr;
    for (const VisualBlock &block : compositionBlocks) {
        if (block.startTime <= date && (!latest || block.startTime > latest->startTime)) {
            latest = &block;
        }
    }
    return latest ? latest->end() : 0;
}

} // namespace quelton::CompositionLayout
