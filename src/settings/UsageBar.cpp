#include "settings/UsageBar.h"

#include <QPainter>
#include <QPainterPath>

namespace quelton {

UsageBar::UsageBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(20);
    setMinimumWidth(100);
}

void UsageBar::setUsage(double fraction, const QColor &color)
{
    m_fraction = fraction;
    m_color = color;
    update();
}

void UsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 4, 4);
    QColor grey(Qt::gray);
    grey.setAlphaF(0.2f);
    painter.fillPath(track, grey);
    if (m_fraction <= 0)
        return;
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 4, 4);
    painter.fillPath(fill, m_color);
}

} // namespace quelton
