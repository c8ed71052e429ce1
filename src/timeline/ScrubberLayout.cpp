#include "timeline/ScrubberLayout.h"

#include "timeline/CompositionLayout.h"

#include <QLocale>

namespace quelton::ScrubberLayout {

namespace {

double seconds(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to) / 1000.0;
}

QList<VisualBlock> trimmed(const QList<VisualBlock> &blocks, double width)
{
    const double right = width + 2000;
    QList<VisualBlock> kept;
    for (VisualBlock block : blocks) {
        if (block.start + block.width < -2000 || block.start > right)
            continue;
        if (block.start < -2000) {
            block.width -= -2000 - block.start;
            block.start = -2000;
        }
        if (block.start + block.width > right)
            block.width = std::max(right - block.start, 1.0);
        if (block.width > 0)
            kept.append(block);
    }
    return kept;
}

} // namespace

bool isVideo(const RecordingSegment &segment)
{
    const QString type = segment.mediaType.toLower();
    return type.contains(QLatin1String("video")) || type.contains(QLatin1String("screen")) ||
           type == QLatin1String("camera");
}

std::optional<Layout> compute(const QList<RecordingSegment> &recordings, const QDateTime &viewportStart,
                              double viewportDuration, double width, const QSet<QString> &transcribedIDs,
                              double fallbackWidth)
{
    const double w = width > 1.0 ? width : fallbackWidth;
    if (recordings.isEmpty())
        return std::nullopt;
    const QDateTime viewportEnd = viewportStart.addMSecs(qint64(viewportDuration * 1000));
    Layout layout;
    layout.scale = w / viewportDuration;
    QList<RecordingSegment> ordered = recordings;
    CompositionLayout::sortSegmentsByStart(ordered);
    std::optional<QDateTime> lastEnd;
    for (const RecordingSegment &segment : ordered) {
        if (segment.endTime < viewportStart || segment.startTime > viewportEnd)
            continue;
        const bool video = isVideo(segment);
        if (!layout.blocks.isEmpty()) {
            VisualBlock &last = layout.blocks.last();
            const double gap = seconds(last.endTime, segment.startTime);
            if (last.isVideo == video && gap <= 1.0) {
                const QDateTime end = std::max(segment.endTime, last.endTime);
                last.endTime = end;
                last.width = std::max(layout.scale * seconds(last.startTime, end), 1.0);
                if (!video && transcribedIDs.contains(segment.id))
                    last.hasTranscript = true;
                lastEnd = end;
                continue;
            }
        }
        if (lastEnd && seconds(*lastEnd, segment.startTime) > 60)
            layout.gapMarkers.append({QUuid::createUuid(),
                                      layout.scale * seconds(viewportStart, segment.startTime),
                                      segment.startTime});
        VisualBlock block;
        block.start = layout.scale * seconds(viewportStart, segment.startTime);
        block.width = std::max(layout.scale * seconds(segment.startTime, segment.endTime), 1.0);
        block.startTime = segment.startTime;
        block.endTime = segment.endTime;
        block.isVideo = video;
        block.recordingID = segment.id;
        block.hasTranscript = transcribedIDs.contains(segment.id);
        layout.blocks.append(block);
        lastEnd = segment.endTime;
    }
    if (!layout.blocks.isEmpty())
        layout.gapMarkers.prepend(
            {QUuid::createUuid(), layout.blocks.first().start, layout.blocks.first().startTime});
    layout.blocks = trimmed(layout.blocks, w);
    return layout;
}

QList<MidnightMarker> midnightMarkers(const QDateTime &viewportStart, double viewportDuration, double scale)
{
    const QDateTime start = viewportStart.toLocalTime();
    const QDateTime end = start.addMSecs(qint64(viewportDuration * 1000));
    QDate day = start.date();
    if (day.startOfDay() < start)
        day = day.addDays(1);
    QList<MidnightMarker> markers;
    // Bounded: a viewport never spans more than a few days.
    for (int guard = 0; guard < 400 && day.startOfDay() <= end; ++guard, day = day.addDays(1)) {
        const QDateTime midnight = day.startOfDay();
        const double x = seconds(start, midnight) * scale;
        if (x >= 0)
            markers.append({x, midnight});
    }
    return markers;
}

QList<WindowEventBar> windowEventBars(const QList<WindowEvent> &events, const QDateTime &viewportStart,
                                      double scale, double width, const QDateTime &now)
{
    QList<WindowEventBar> bars;
    for (const WindowEvent &event : events) {
        const double left = seconds(viewportStart, event.startTime) * scale;
        const double right = seconds(viewportStart, event.endTime.value_or(now)) * scale;
        if (right < 0 || left > width || right < left)
            continue;
        const double x = std::max(left, 0.0);
        bars.append({x, std::max(std::min(right, width) - x, 1.0), event.appName});
    }
    return bars;
}

QString meetingLabel(MeetingKind kind)
{
    switch (kind) {
    case MeetingKind::zoom:
        return QStringLiteral("Zoom");
    case MeetingKind::teams:
        return QStringLiteral("Teams");
    case MeetingKind::googleMeet:
        return QStringLiteral("Google Meet");
    }
    return {};
}

QList<MeetingOverlay> meetingOverlays(const VisualBlock &block, const QList<MeetingSession> &meetings,
                                      const QDateTime &now)
{
    const double blockSeconds = seconds(block.startTime, block.endTime);
    if (blockSeconds <= 0)
        return {};
    QList<MeetingOverlay> overlays;
    for (const MeetingSession &meeting : meetings) {
        const QDateTime end = meeting.endTime.value_or(now);
        if (!(end > block.startTime && meeting.startTime < block.endTime))
            continue;
        const QDateTime clippedStart = std::max(meeting.startTime, block.startTime);
        const QDateTime clippedEnd = std::min(block.endTime, end);
        const double fraction = std::max(seconds(clippedStart, clippedEnd) / blockSeconds, 0.0);
        MeetingOverlay overlay;
        overlay.meetingID = meeting.id;
        overlay.kind = meeting.meetingKind;
        overlay.width = std::max(block.width * fraction, 1.0);
        overlay.x = block.start + seconds(block.startTime, clippedStart) / blockSeconds * block.width;
        const double badgeWidth = 6.0 * meetingLabel(meeting.meetingKind).size() + 30;
        overlay.badge = badgeWidth <= overlay.width ? MeetingOverlay::Badge::full
                        : overlay.width >= 16       ? MeetingOverlay::Badge::compact
                                                    : MeetingOverlay::Badge::none;
        overlays.append(overlay);
    }
    return overlays;
}

QString timeLabel(const QDateTime &viewportStart, double x, double scale)
{
    const QDateTime at = viewportStart.addMSecs(qint64(x / scale * 1000));
    return QLocale().toString(at.toLocalTime(), QStringLiteral("HH:mm:ss"));
}

} // namespace quelton::ScrubberLayout
