#include "timeline/TimelineViewModel.h"

#include "core/Preferences.h"
#include "store/DebugLog.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineState.h"

#include <QCoro/QCoroTimer>
#include <QLocale>

#include <cmath>

namespace quelton {

namespace {

const QString SelectedKey = QStringLiteral("Quelt.LastSelectedTimestamp");
const QString StartKey = QStringLiteral("Quelt.LastViewportStart");
const QString DurationKey = QStringLiteral("Quelt.LastViewportDuration");
constexpr double kEdgeMargin = 10800; // seconds from an end of the loaded range

QDateTime addSeconds(const QDateTime &date, double seconds)
{
    return date.addMSecs(qint64(std::llround(seconds * 1000)));
}

} // namespace

TimelineViewModel::TimelineViewModel(TimelineState *state, TimelineController *controller, QObject *parent)
    : QObject(parent), m_state(state), m_controller(controller)
{}

// -- Window-state preferences ---------------------------------------------

void TimelineViewModel::restoreViewport(const QDateTime &now, double screenWidth)
{
    m_screenWidth = screenWidth;
    TimelineController::restoreViewport(*m_state, now);
    m_state->setTimelineScale((screenWidth - 2 * kHorizontalInset) / m_state->viewportDuration());
}

void TimelineViewModel::saveViewportState() const
{
    Preferences &preferences = Preferences::instance();
    preferences.setValue(SelectedKey, m_state->selectedTimestamp());
    preferences.setValue(StartKey, m_state->viewportStartTime());
    preferences.setValue(DurationKey, m_state->viewportDuration());
}

// -- Scrubber layout, zoom and pan ------------------------------------------

double TimelineViewModel::layoutWidth() const
{
    if (m_state->timelineWidth() > 1.0)
        return m_state->timelineWidth();
    return m_screenWidth - 2 * kHorizontalInset;
}

QList<MidnightMarker> TimelineViewModel::midnightMarkers() const
{
    return ScrubberLayout::midnightMarkers(m_state->viewportStartTime(), m_state->viewportDuration(),
                                           m_state->timelineScale());
}

QString TimelineViewModel::timeLabelAt(double x) const
{
    return ScrubberLayout::timeLabel(m_state->viewportStartTime(), x, m_state->timelineScale());
}

void TimelineViewModel::refreshVisualBlocks(std::optional<double> width)
{
    double w = layoutWidth();
    if (width) {
        w = *width;
        m_state->setTimelineWidth(*width);
    }
    const std::optional<ScrubberLayout::Layout> layout = ScrubberLayout::compute(
        m_state->timelineRecordings(), m_state->viewportStartTime(), m_state->viewportDuration(), w,
        m_state->recordingIDsWithTranscripts(), m_screenWidth);
    if (!layout)
        return;
    m_state->setVisualBlocks(layout->blocks);
    m_gapMarkers = layout->gapMarkers;
    m_state->setTimelineScale(layout->scale);
    m_overlapSummary = QStringLiteral("overlaps=%1").arg(layout->blocks.size());
    emit layoutChanged();
}

void TimelineViewModel::setViewport()
{
    const double duration = m_state->viewportDuration();
    const DateRange &range = m_state->loadedRange();
    QDateTime start = addSeconds(m_state->selectedTimestamp(), -duration / 2);
    if (start < range.lower)
        start = range.lower;
    if (start > addSeconds(range.upper, -duration))
        start = addSeconds(range.upper, -duration);
    m_state->setViewportStartTime(start);
}

void TimelineViewModel::zoom(double factor)
{
    const double old = m_state->viewportDuration();
    const double duration = std::max(std::min(factor * old, TimelineState::kMaxViewportDuration),
                                     TimelineState::kMinViewportDuration);
    if (!(std::abs(duration - old) > 0.5))
        return;
    const double width = layoutWidth();
    QDateTime anchor;
    double ratio = 0.5;
    if (m_isHovering) {
        anchor = addSeconds(m_state->viewportStartTime(), m_hoverX / m_state->timelineScale());
        ratio = std::max(std::min(m_hoverX / width, 1.0), 0.0);
    } else {
        anchor = addSeconds(m_state->viewportStartTime(), old / 2);
    }
    m_state->setViewportDuration(duration);
    m_state->setViewportStartTime(addSeconds(anchor, -duration * ratio));

    if (m_controller) {
        const QDateTime end = addSeconds(m_state->viewportStartTime(), m_state->viewportDuration());
        if (m_state->viewportStartTime() < addSeconds(m_state->loadedRange().lower, kEdgeMargin))
            m_controller->shiftLoadedRange(false);
        if (end > addSeconds(m_state->loadedRange().upper, -kEdgeMargin))
            m_controller->shiftLoadedRange(true);
    }
    const DateRange &range = m_state->loadedRange();
    if (m_state->viewportStartTime() < range.lower)
        m_state->setViewportStartTime(range.lower);
    if (addSeconds(m_state->viewportStartTime(), m_state->viewportDuration()) > range.upper)
        m_state->setViewportStartTime(addSeconds(range.upper, -m_state->viewportDuration()));
    debugLog(QStringLiteral("🔍 Zoom: duration=%1s, hover=%2, ratio=%3")
                 .arg(QString::number(duration, 'f', 0),
                      QLocale().toString(anchor.toLocalTime().time(), QLocale::ShortFormat),
                      QString::number(ratio, 'f', 2)));
    refreshVisualBlocks();
}

void TimelineViewModel::pan(double deltaX)
{
    const QDateTime start = addSeconds(m_state->viewportStartTime(), deltaX / m_state->timelineScale());
    m_state->setViewportStartTime(start);
    if (m_controller) {
        if (start < addSeconds(m_state->loadedRange().lower, kEdgeMargin))
            m_controller->shiftLoadedRange(false);
        else if (addSeconds(start, m_state->viewportDuration()) >
                 addSeconds(m_state->loadedRange().upper, -kEdgeMargin))
            m_controller->shiftLoadedRange(true);
    }
    refreshVisualBlocks();
}

// -- Input ------------------------------------------------------------------

void TimelineViewModel::setHover(bool hovering, double x)
{
    m_isHovering = hovering;
    m_hoverX = x;
    emit hoverChanged();
}

TimelineViewModel::KeyAction TimelineViewModel::keyAction(int key, bool alt, bool inTextField)
{
    switch (key) {
    case Qt::Key_Escape:
        return KeyAction::escape;
    case Qt::Key_Space:
        if (alt || !inTextField)
            return KeyAction::togglePlayPause;
        return KeyAction::none;
    case Qt::Key_Left:
        return inTextField ? KeyAction::none : KeyAction::previousRecording;
    case Qt::Key_Right:
        return inTextField ? KeyAction::none : KeyAction::nextRecording;
    default:
        return KeyAction::none;
    }
}

bool TimelineViewModel::handleWheel(double dx, double dy, bool precise, bool shift)
{
    if (std::abs(dy) < std::abs(dx)) {
        pan(-dx);
        return true;
    }
    if (precise)
        return false;
    if (shift && dy != 0 && !std::isnan(dy)) {
        pan(-dy);
        return true;
    }
    if (dy == 0 || std::isnan(dy))
        return false;
    const double change = std::max(-0.4, std::min(0.1 * dy, 0.4));
    zoom(1 - change);
    return true;
}

void TimelineViewModel::setShowSearchPanel(bool show)
{
    m_showSearchPanel = show;
    emit panelsChanged();
}

bool TimelineViewModel::handleEscape(bool searchOnlyMode)
{
    if (m_state->showTimelineTour()) {
        m_state->setShowTimelineTour(false);
        Preferences::instance().setValue(QStringLiteral("hasSeenTimelineTour"), true);
        return true;
    }
    if (searchOnlyMode)
        return false;
    if (m_showSearchPanel) {
        setShowSearchPanel(false);
        return true;
    }
    if (m_state->showTranscriptPanel()) {
        m_state->setShowTranscriptPanel(false);
        return true;
    }
    return false;
}

// -- Hover preview ------------------------------------------------------------

std::optional<VisualBlock> TimelineViewModel::videoBlockAt(double x) const
{
    for (const VisualBlock &block : m_state->visualBlocks()) {
        if (block.isVideo && block.start <= x && x <= block.end())
            return block;
    }
    return std::nullopt;
}

void TimelineViewModel::updateHoverPreview(double x)
{
    const quint64 generation = ++m_hoverGeneration;
    m_hoverPreviewImage = QImage();
    if (!videoBlockAt(x)) {
        m_isHoveringVideo = false;
        m_isHoverPreviewLoading = false;
        emit hoverChanged();
        return;
    }
    m_isHoveringVideo = true;
    m_isHoverPreviewLoading = true;
    emit hoverChanged();
    resolveHoverSegment(x, generation);
}

void TimelineViewModel::endHover()
{
    ++m_hoverGeneration;
    m_isHovering = false;
    m_isHoveringVideo = false;
    m_isHoverPreviewLoading = false;
    m_hoverPreviewImage = QImage();
    emit hoverChanged();
}

QCoro::Task<void> TimelineViewModel::resolveHoverSegment(double x, quint64 generation)
{
    QPointer<TimelineViewModel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // A newer hover move (or the pointer leaving) owns the preview now.
    if (!self || generation != m_hoverGeneration)
        co_return;
    const auto idle = [this] {
        m_isHoveringVideo = false;
        m_hoverPreviewImage = QImage();
        m_isHoverPreviewLoading = false;
        emit hoverChanged();
    };
    const std::optional<VisualBlock> block = videoBlockAt(x);
    if (!block) {
        idle();
        co_return;
    }
    const double fraction = block->width > 0 ? (x - block->start) / block->width : 0;
    const QDateTime date =
        block->startTime.addMSecs(qint64(fraction * block->startTime.msecsTo(block->endTime)));
    std::optional<RecordingSegment> segment;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (row.startTime <= date && date <= row.endTime && ScrubberLayout::isVideo(row)) {
            segment = row;
            break;
        }
    }
    if (!segment || !m_makeFrame) {
        idle();
        co_return;
    }
    FrameMaker make = m_makeFrame;
    QImage image = co_await make(*segment, date);
    if (!self || generation != m_hoverGeneration)
        co_return;
    if (image.isNull()) {
        // A frame that cannot be made ends the preview instead of spinning.
        idle();
        co_return;
    }
    m_hoverPreviewImage = std::move(image);
    m_isHoveringVideo = true;
    m_isHoverPreviewLoading = false;
    emit hoverChanged();
}

} // namespace quelton
