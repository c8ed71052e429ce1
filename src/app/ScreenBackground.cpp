#include "app/ScreenBackground.h"

#include <QPainter>
#include <QRadialGradient>

namespace quelton {

ScreenBackground::ScreenBackground(QList<Glow> glows, QWidget *parent)
    : QWidget(parent), m_glows(std::move(glows))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScreenBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.05f, 0.05f, 0.05f));
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    for (const Glow &glow : m_glows) {
        // A blurred disc: full colour inside, fading out over the blur radius.
        const qreal outer = glow.diameter / 2 + glow.blur;
        QRadialGradient gradient(centre + glow.offset, outer);
        QColor edge = glow.color;
        edge.setAlphaF(0);
        gradient.setColorAt(0, glow.color);
        gradient.setColorAt(qMax<qreal>(0, (glow.diameter / 2 - glow.blur) / outer), glow.color);
        gradient.setColorAt(1, edge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre + glow.offset, outer, outer);
    }
}

} // namespace quelton
