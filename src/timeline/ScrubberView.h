#pragma once

#include "timeline/TimelineTypes.h"

#include <QWidget>

class QPainter;

namespace quelton {

class TimelineController;
class TimelineState;
class TimelineViewModel;

// The strip of the timeline window: the video lane above the audio lane,
// the recordings of the viewport as blocks, meetings over their video
// blocks, gap and day markers, the hover indicator with its time, and the
// playhead. A press or drag moves the playhead (pausing playback), a click
// in the audio lane opens that audio's transcript while the panel is open,
// the wheel zooms or pans. Only paints and forwards input.
class ScrubberView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int StripHeight = 80;
    static constexpr int TopMargin = 40; // room for the playhead's knob

    ScrubberView(TimelineViewModel *model, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    double stripX(const QPointF &position) const { return position.x(); }
    void endDrag();
    void drawMeetings(QPainter &painter, const VisualBlock &block, const QDateTime &now);

    TimelineViewModel *m_model;
    TimelineState *m_state;
    QPointF m_pressPosition;
    bool m_pressed = false;
    bool m_panning = false;
    double m_lastPanX = 0;
};

} // namespace quelton
