#include "timeline/ScrubberView.h"

#include "core/Clock.h"
#include "timeline/CompositionLayout.h"
#include "timeline/ScrubberLayout.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/TranscriptPanelController.h"
#include "timeline/panels/HatchShape.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace quelton {

namespace {

const QColor Orange(0xff, 0x9f, 0x0a);
const QColor Blue(0x0a, 0x84, 0xff);
const QColor Yellow(0xff, 0xd6, 0x0a);

// Window focus: one colour per application, the same on every paint.
QColor applicationColor(const QString &appName)
{
    static const QColor palette[] = {QColor(0x64, 0xd2, 0xff), QColor(0xff, 0x6b, 0x81),
                                     QColor(0xff, 0xd6, 0x0a), QColor(0xbf, 0x5a, 0xf2),
                                     QColor(0x5e, 0x5c, 0xe6), QColor(0xff, 0xff, 0xff),
                                     QColor(0x30, 0xb0, 0xc7), QColor(0xac, 0x8e, 0x68)};
    return palette[qHash(appName) % std::size(palette)];
}

QColor meetingColor(MeetingKind kind)
{
    switch (kind) {
    case MeetingKind::zoom:
        return QColor::fromRgbF(0.18f, 0.55f, 1.0f);
    case MeetingKind::teams:
        return QColor::fromRgbF(0.45f, 0.42f, 0.75f);
    case MeetingKind::googleMeet:
        return QColor::fromRgbF(0.98f, 0.74f, 0.02f);
    }
    return Qt::gray;
}

// Text glyphs in place of the service symbols.
QString meetingSymbol(MeetingKind kind)
{
    switch (kind) {
    case MeetingKind::zoom:
        return QStringLiteral("▶");
    case MeetingKind::teams:
        return QStringLiteral("◆");
    case MeetingKind::googleMeet:
        return QStringLiteral("✓");
    }
    return {};
}

QColor alpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to) / 1000.0;
}

void label(QPainter &painter, const QPointF &centre, const QString &text, const QFont &font, const QColor &fg,
           const QColor &bg)
{
    painter.setFont(font);
    const QRectF box = QRectF(QFontMetricsF(font).boundingRect(text)).adjusted(-4, -2, 4, 2);
    const QRectF placed(centre.x() - box.width() / 2, centre.y() - box.height() / 2, box.width(),
                        box.height());
    QPainterPath path;
    path.addRoundedRect(placed, 3, 3);
    painter.fillPath(path, bg);
    painter.setPen(fg);
    painter.drawText(placed, Qt::AlignCenter, text);
}

} // namespace

ScrubberView::ScrubberView(TimelineViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_state(model->state())
{
    setObjectName(QStringLiteral("scrubber"));
    setMouseTracking(true);
    setFixedHeight(TopMargin + StripHeight + 20);
    setCursor(Qt::PointingHandCursor);
    const auto repaint = [this] { update(); };
    connect(m_model, &TimelineViewModel::layoutChanged, this, repaint);
    connect(m_model, &TimelineViewModel::hoverChanged, this, repaint);
    connect(m_state, &TimelineState::selectedTimestampChanged, this, repaint);
    connect(m_state, &TimelineState::viewportStartTimeChanged, this, repaint);
    connect(m_state, &TimelineState::visualBlocksChanged, this, repaint);
    connect(m_state, &TimelineState::meetingSessionsCacheChanged, this, repaint);
    connect(m_state, &TimelineState::windowEventsCacheChanged, this, repaint);
    connect(m_state, &TimelineState::recordingsChanged, this,
            [this] { m_model->refreshVisualBlocks(double(width())); });
}

void ScrubberView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_model->refreshVisualBlocks(double(width()));
}

void ScrubberView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0, TopMargin);
    const double w = width();
    // Lanes: video above, audio below.
    for (int lane = 0; lane < 2; ++lane) {
        const QRectF row(0, lane * 40, w, 40);
        painter.fillRect(row, QColor(255, 255, 255, 20));
        painter.setPen(QPen(QColor(255, 255, 255, 26), 0.5));
        painter.drawRect(row);
    }
    const double hatchSpacing = TimelineController::zoomLevelFor(m_state->viewportDuration());
    const QSet<QString> &missing = m_state->missingFileRecordingIDs();
    const QDateTime start = m_state->viewportStartTime();
    const double scale = m_state->timelineScale();
    const QDateTime now = Clock::current().now();

    // Every video block shares the lane's gradient; the outlines go in one call.
    const auto laneGradient = [](const QColor &top, const QColor &bottom) {
        QLinearGradient gradient(0, 0, 0, 40);
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        return QBrush(gradient);
    };
    static const QBrush videoFill =
        laneGradient(QColor::fromRgbF(0.1f, 0.8f, 0.3f), QColor::fromRgbF(0.15f, 0.6f, 0.25f));
    static const QBrush missingVideoFill =
        laneGradient(QColor::fromRgbF(0.7f, 0.4f, 0.4f), QColor::fromRgbF(0.55f, 0.32f, 0.32f));
    QList<QRectF> videoOutlines;
    // Blocks are upright rectangles: filled without antialiasing, whose
    // translucent fills would take the slow path (a day's strip went from
    // 2 to 17 ms).
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const VisualBlock &block : m_state->visualBlocks()) {
        const QRectF rect(block.start, block.isVideo ? 0 : 40, std::max(block.width, 1.0), 40);
        if (rect.right() < 0 || rect.left() > w)
            continue; // laid out beyond the edges, not on screen
        const bool gone = missing.contains(block.recordingID);
        if (block.isVideo) {
            painter.fillRect(rect, gone ? missingVideoFill : videoFill);
            videoOutlines.append(rect);
            continue;
        }
        static const QColor untranscribed = alpha(Orange, 0.4);
        static const QColor missingAudio = QColor::fromRgbF(0.7f, 0.42f, 0.42f);
        painter.fillRect(rect, gone ? missingAudio : block.hasTranscript ? Orange : untranscribed);
        if (block.hasTranscript) {
            painter.save();
            painter.setClipRect(rect);
            painter.translate(rect.topLeft());
            painter.setPen(QPen(QColor(255, 255, 255, 77), 1));
            painter.drawPath(hatchPath(rect.size(), hatchSpacing));
            painter.restore();
        }
        if (m_state->showTranscriptPanel() &&
            (block.recordingID == m_state->currentTranscriptRecordingID() ||
             m_state->currentTranscriptRecordingIDs().contains(block.recordingID))) {
            painter.setPen(QPen(Qt::white, 2.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 255, 255, 102), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRects(videoOutlines.constData(), int(videoOutlines.size()));
    if (!m_state->meetingSessionsCache().isEmpty()) {
        for (const VisualBlock &block : m_state->visualBlocks()) {
            if (block.isVideo && block.start + block.width >= 0 && block.start <= w)
                drawMeetings(painter, block, now);
        }
    }
    // Window focus along the foot of the video lane.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const WindowEventBar &bar :
         ScrubberLayout::windowEventBars(m_state->windowEventsCache(), start, scale, w, now))
        painter.fillRect(QRectF(bar.x, 36, bar.width, 4), alpha(applicationColor(bar.appName), 0.85));
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(8);
    mono.setBold(true);
    for (const GapMarker &marker : m_model->gapMarkers()) {
        painter.fillRect(QRectF(marker.x, 10, 1, 70), alpha(Yellow, 0.8));
        label(painter, QPointF(marker.x, 4), marker.time.toLocalTime().toString(QStringLiteral("HH:mm")),
              mono, alpha(Yellow, 0.9), QColor(0, 0, 0, 153));
    }
    QFont dayFont = mono;
    dayFont.setPixelSize(9);
    dayFont.setBold(false);
    for (const MidnightMarker &marker : m_model->midnightMarkers()) {
        painter.fillRect(QRectF(marker.x, 10, 1, 50), QColor(0, 0, 0, 128));
        label(painter, QPointF(marker.x, 68), marker.date.toLocalTime().toString(QStringLiteral("MMM d")),
              dayFont, QColor(0, 0, 0, 179), QColor(255, 255, 255, 77));
    }
    if (m_model->isHovering()) {
        const double x = m_model->hoverX();
        painter.fillRect(QRectF(x - 1, 0, 2, 70), QColor(255, 255, 255, 77));
        QFont hoverFont = mono;
        hoverFont.setPixelSize(10);
        label(painter, QPointF(x, 35), m_model->timeLabelAt(x), hoverFont, Qt::white, QColor(0, 0, 0, 153));
    }
    if (!m_state->visualBlocks().isEmpty()) {
        const double x = secondsBetween(start, m_state->selectedTimestamp()) * scale;
        painter.fillRect(QRectF(x, 0, 3, StripHeight), Blue);
        const QPointF knob(x + 1.5, -33);
        QRadialGradient shadow(knob, 11);
        shadow.setColorAt(7.0 / 11, QColor(0, 0, 0, 84));
        shadow.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        painter.drawEllipse(knob, 11, 11);
        painter.setBrush(Blue);
        painter.drawEllipse(knob, 7, 7);
    }
}

void ScrubberView::drawMeetings(QPainter &painter, const VisualBlock &block, const QDateTime &now)
{
    using Badge = MeetingOverlay::Badge;
    for (const MeetingOverlay &overlay :
         ScrubberLayout::meetingOverlays(block, m_state->meetingSessionsCache(), now)) {
        const QRectF rect(overlay.x, 0, overlay.width, 40);
        const QColor color = meetingColor(overlay.kind);
        painter.save();
        painter.setClipRect(rect);
        painter.fillRect(rect, alpha(color, 0.4));
        if (overlay.badge != Badge::none) {
            QFont font = painter.font();
            font.setPixelSize(9);
            font.setBold(true);
            painter.setFont(font);
            const QString symbol = meetingSymbol(overlay.kind);
            const QString text = overlay.badge == Badge::full
                                     ? symbol + QLatin1Char(' ') + ScrubberLayout::meetingLabel(overlay.kind)
                                     : symbol;
            const QFontMetricsF metrics(font);
            const double padding = overlay.badge == Badge::full ? 5 : 3;
            const QRectF badge(rect.x() + 2, 2, metrics.horizontalAdvance(text) + 2 * padding,
                               metrics.height() + 6);
            QPainterPath capsule;
            if (overlay.badge == Badge::full)
                capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
            else
                capsule.addEllipse(QRectF(badge.topLeft(), QSizeF(badge.height(), badge.height())));
            painter.fillPath(capsule, color);
            painter.setPen(Qt::white);
            painter.drawText(overlay.badge == Badge::full ? badge : capsule.boundingRect(), Qt::AlignCenter,
                             text);
        }
        painter.restore();
    }
}

void ScrubberView::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position();
    if (event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanX = event->position().x();
        m_state->setIsPanning(true);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_state->setIsDragging(true);
    if (m_state->isPlaying() && m_model->controller())
        m_model->controller()->togglePlayPause();
    m_model->setHover(true, event->position().x());
    if (m_model->controller())
        m_model->controller()->handleScrubberDrag(event->position().x(), width());
}

void ScrubberView::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    if (m_panning) {
        m_model->pan(-(x - m_lastPanX));
        m_lastPanX = x;
        return;
    }
    m_model->setHover(true, x);
    if (m_pressed) {
        if (m_model->controller())
            m_model->controller()->handleScrubberDrag(x, width());
        return;
    }
    m_model->updateHoverPreview(x);
}

void ScrubberView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_panning && event->button() == Qt::MiddleButton) {
        m_panning = false;
        m_state->setIsPanning(false);
        return;
    }
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    m_state->setIsDragging(false);
    TimelineController *controller = m_model->controller();
    if (!controller)
        return;
    const bool landed = controller->handleScrubberDrag(event->position().x(), width());
    const QPointF moved = event->position() - m_pressPosition;
    if (std::hypot(moved.x(), moved.y()) <= 3.0) {
        const double y = event->position().y() - TopMargin;
        controller->transcripts()->handleAudioLaneTap(
            CompositionLayout::mapScrubberXToDate(m_state->visualBlocks(), event->position().x()), y);
    }
    if (landed)
        controller->seekToTime(m_state->selectedTimestamp(), true, true);
}

void ScrubberView::endDrag()
{
    // Every way out of a drag or pan leaves the scrubber as it was.
    m_pressed = false;
    m_panning = false;
    m_state->setIsDragging(false);
    m_state->setIsPanning(false);
}

void ScrubberView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_model->endHover();
}

void ScrubberView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    endDrag();
}

void ScrubberView::wheelEvent(QWheelEvent *event)
{
    const QPointF delta =
        event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 40.0 : QPointF(event->pixelDelta());
    const bool precise = !event->pixelDelta().isNull();
    if (m_model->handleWheel(delta.x(), delta.y(), precise, event->modifiers() & Qt::ShiftModifier))
        event->accept();
    else
        event->ignore();
}

} // namespace quelton
