#include "app/MenuBarGlowView.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QPainter>

namespace quelton {

MenuBarGlowView::MenuBarGlowView(QWidget *parent)
    : QWidget(parent), m_startedMs(QDateTime::currentMSecsSinceEpoch()), m_timer(startTimer(16))
{
    setFixedSize(64, 64);
}

void MenuBarGlowView::timerEvent(QTimerEvent *)
{
    update();
}

void MenuBarGlowView::paintEvent(QPaintEvent *)
{
    const qreal cycle = ((QDateTime::currentMSecsSinceEpoch() - m_startedMs) % 850) / 850.0;
    const qreal t = QEasingCurve(QEasingCurve::OutQuad).valueForProgress(cycle);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = (width() - 12) / 2.0;
    const QColor purple(175, 82, 222);

    // Disc: scale 0.3 → 0.9, opacity 0.8 → 0, purple at 0.25.
    QColor disc = purple;
    disc.setAlphaF(0.25 * (0.8 * (1 - t)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    const qreal discRadius = radius * (0.3 + 0.6 * t);
    painter.drawEllipse(centre, discRadius, discRadius);

    // Ring: scale 0.35 → 1.0, opacity 0.9 → 0, width 3.
    QColor ring = purple;
    ring.setAlphaF(0.9 * (1 - t));
    painter.setPen(QPen(ring, 3));
    painter.setBrush(Qt::NoBrush);
    const qreal ringRadius = radius * (0.35 + 0.65 * t);
    painter.drawEllipse(centre, ringRadius, ringRadius);
}

} // namespace quelton
