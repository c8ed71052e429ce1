#include "timeline/panels/TimelineTourModel.h"

#include <algorithm>

namespace quelton {

size_t qHash(TourAnchorID anchor, size_t seed) noexcept
{
    return ::qHash(static_cast<int>(anchor), seed);
}

const QList<TourStep> &TimelineTourModel::steps()
{
    static const QList<TourStep> table{
        {TourAnchorID::scrubber, QStringLiteral("Your day, on one line"),
         QStringLiteral(
             "Scroll left/right to pan — on a mouse, hold Shift while scrolling. Click anywhere to jump, "
             "or drag to scrub through time. Green is your screen, orange is audio."),
         false},
        {TourAnchorID::scrubber, QStringLiteral("Zoom in for detail"),
         QStringLiteral(
             "Pinch on your trackpad, or scroll up/down with your mouse wheel, to zoom — zoom in for a "
             "precise moment, zoom out to see your whole day."),
         true},
        {TourAnchorID::video, QStringLiteral("See what you saw"),
         QStringLiteral(
             "Watch exactly what was on your screen at any point in the timeline. Press Space to play or "
             "pause."),
         false},
        {TourAnchorID::audioTrack, QStringLiteral("Choose what you hear"),
         QStringLiteral(
             "Play both mic and system audio together, or isolate just one — handy when only one side "
             "matters."),
         false},
        {TourAnchorID::navigation, QStringLiteral("Jump around fast"),
         QStringLiteral("Pick any day from the calendar, or hop straight to your latest recording."), false},
        {TourAnchorID::search, QStringLiteral("Search by meaning"),
         QStringLiteral("Not just keywords — try something like \"that budget meeting\"."), false},
        {TourAnchorID::transcript, QStringLiteral("Every word, on record"),
         QStringLiteral("Open the transcript to see who said what, and jump straight to any line."), false},
    };
    return table;
}

TimelineTourModel::TimelineTourModel(QObject *parent) : QObject(parent) {}

QString TimelineTourModel::nextTitle() const
{
    return m_stepIndex == steps().size() - 1 ? QStringLiteral("Done") : QStringLiteral("Next");
}

void TimelineTourModel::setFrames(const QHash<TourAnchorID, QRectF> &frames)
{
    m_frames = frames;
    emit framesChanged();
}

void TimelineTourModel::setFrame(TourAnchorID anchor, const QRectF &frame)
{
    m_frames.insert(anchor, frame);
    emit framesChanged();
}

QRectF TimelineTourModel::spotlightRect(const QSizeF &size) const
{
    const TourAnchorID anchor = step().anchor;
    // Without a frame (not laid out yet) the spotlight is a point in the middle.
    QRectF rect = m_frames.value(anchor, QRectF(size.width() / 2, size.height() / 2, 1, 1));
    if (anchor == TourAnchorID::video)
        rect = QRectF(0, rect.top(), size.width(), rect.height());
    return rect;
}

QRectF TimelineTourModel::holeRect(const QRectF &spotlight)
{
    return spotlight.adjusted(-10, -10, 10, 10);
}

QPointF TimelineTourModel::cardPosition(const QRectF &spotlight, const QSizeF &size)
{
    constexpr double halfCard = 85;
    constexpr double gap = 24;
    double y = spotlight.top() > 194 ? spotlight.top() - gap - halfCard : spotlight.bottom() + gap + halfCard;
    const double x = std::min(size.width() - 150, std::max(spotlight.center().x(), 150.0));
    y = std::max(std::min(size.height() - 100, y), 100.0);
    return {x, y};
}

void TimelineTourModel::goBack()
{
    if (m_stepIndex < 1)
        return;
    --m_stepIndex;
    emit stepIndexChanged();
}

void TimelineTourModel::advance()
{
    if (m_stepIndex >= steps().size() - 1) {
        emit finished();
        return;
    }
    ++m_stepIndex;
    emit stepIndexChanged();
}

} // namespace quelton
