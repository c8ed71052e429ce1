#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace quelton {

class TimelineTourModel;

// The first-run tour over the whole timeline view: the area dimmed with a
// rounded hole around the step's element, a purple ring around the hole
// (hatched for the video step, with a miniature recording block on the
// strip steps) and the step card with its dots and buttons. It takes every
// click outside its buttons so the timeline underneath gets none.
class TimelineTourView : public QWidget
{
    Q_OBJECT
public:
    explicit TimelineTourView(TimelineTourModel *model, QWidget *parent = nullptr);

    TimelineTourModel *model() const { return m_model; }
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshCard();
    void placeCard();

    TimelineTourModel *m_model;
    QWidget *m_card;
    QLabel *m_dots;
    QLabel *m_title;
    QLabel *m_body;
    QPushButton *m_back;
    QPushButton *m_next;
    QVariantAnimation *m_pulse;
    QVariantAnimation *m_sampleWidth;
};

} // namespace quelton
