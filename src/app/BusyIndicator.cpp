#include "app/BusyIndicator.h"

#include <QPainter>
#include <QTimerEvent>

namespace quelton {

BusyIndicator::BusyIndicator(int diameter, QColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(diameter, diameter);
    setObjectName(QStringLiteral("busyIndicator"));
}

void BusyIndicator::showEvent(QShowEvent *)
{
    if (!m_timer)
        m_timer = startTimer(16);
}

void BusyIndicator::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void BusyIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    m_angle = (m_angle + 6) % 360;
    update();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax<qreal>(1.5, width() / 9.0);
    QPen track(QColor(m_color.red(), m_color.green(), m_color.blue(), 50), pen);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(m_color, pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

} // namespace quelton
