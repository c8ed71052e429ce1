#pragma once

#include <QWidget>

namespace quelton {

class CalendarModel;

// The month calendar over the timeline: a nearly invisible backdrop that
// closes it on a click, and a dark panel with the month's title, its
// previous/next buttons, the weekday row and the day grid (days with
// recordings in green, the selected day in blue, future days disabled).
class CalendarOverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit CalendarOverlayView(CalendarModel *model, QWidget *parent = nullptr);

    CalendarModel *model() const { return m_model; }
    QWidget *panel() const { return m_panel; }

signals:
    // A click on the backdrop, Escape, or a picked day.
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    CalendarModel *m_model;
    QWidget *m_panel;
};

} // namespace quelton
