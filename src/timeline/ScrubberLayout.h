#pragma once

#include "store/MeetingSession.h"
#include "store/RecordingSegment.h"
#include "store/WindowEvent.h"
#include "timeline/TimelineTypes.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quelton {

// Where recording resumed after a pause of more than a minute (and at the
// first block).
struct GapMarker
{
    QUuid id = QUuid::createUuid();
    double x = 0;
    QDateTime time;
};

// The start of a calendar day on the scrubber.
struct MidnightMarker
{
    double x = 0;
    QDateTime date;
    bool operator==(const MidnightMarker &) const = default;
};

// One stretch of window focus on the scrubber, clipped to the strip.
struct WindowEventBar
{
    double x = 0;
    double width = 0;
    QString appName;
    bool operator==(const WindowEventBar &) const = default;
};

// One meeting drawn over one video block, clipped to the block.
struct MeetingOverlay
{
    enum class Badge
    {
        none,
        compact, // the service's symbol alone
        full,    // symbol and name
    };
    qint64 meetingID = 0;
    MeetingKind kind = MeetingKind::zoom;
    double x = 0;
    double width = 0;
    Badge badge = Badge::none;
    bool operator==(const MeetingOverlay &) const = default;
};

// The scrubber's layout of the viewport: blocks of recordings in points
// (runs of one media class with pauses of at most 1 s merged), gap markers
// and the axis scale. A date t lies at x = scale × (t − viewport start).
//
// Threads: any thread; pure functions.
namespace ScrubberLayout {

struct Layout
{
    QList<VisualBlock> blocks;
    QList<GapMarker> gapMarkers;
    double scale = 1;
};

// Video when the media type contains "video" or "screen", or is "camera".
bool isVideo(const RecordingSegment &segment);

// None without recordings. `width` ≤ 1 falls back to `fallbackWidth` (the
// screen's width, or 1210 without a screen).
std::optional<Layout> compute(const QList<RecordingSegment> &recordings, const QDateTime &viewportStart,
                              double viewportDuration, double width, const QSet<QString> &transcribedIDs,
                              double fallbackWidth = 1210);

// The starts of the calendar days inside the viewport, at x ≥ 0.
QList<MidnightMarker> midnightMarkers(const QDateTime &viewportStart, double viewportDuration, double scale);

// The window events inside the viewport as bars on a strip `width` wide:
// an open event lasts until `now`; each bar is clipped to the strip and at
// least 1 point wide; the order of `events` is kept.
QList<WindowEventBar> windowEventBars(const QList<WindowEvent> &events, const QDateTime &viewportStart,
                                      double scale, double width, const QDateTime &now);

// The service's name on a meeting badge ("Zoom", "Teams", "Google Meet").
QString meetingLabel(MeetingKind kind);

// The meetings over one video block, in the order of `meetings`: those
// that end after the block starts and start before it ends (an open one
// lasts until `now`), each clipped to the block, at least 1 point wide,
// with the full badge where its estimated width (6 points a character +
// 30) fits, else the compact one from 16 points. None for a block whose end
// is not after its start.
QList<MeetingOverlay> meetingOverlays(const VisualBlock &block, const QList<MeetingSession> &meetings,
                                      const QDateTime &now);

// The clock time ("HH:mm:ss") at scrubber position x.
QString timeLabel(const QDateTime &viewportStart, double x, double scale);

} // namespace ScrubberLayout
} // namespace quelton
