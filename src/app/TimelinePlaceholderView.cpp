#include "app/TimelinePlaceholderView.h"

#include <QPainter>

namespace quelton {

TimelinePlaceholderView::TimelinePlaceholderView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("timelinePlaceholder"));
}

void TimelinePlaceholderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(18, 18, 20, 240));
    painter.setPen(QColor(255, 255, 255, 220));
    QFont title = font();
    title.setPixelSize(20);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.drawText(rect().adjusted(0, 0, 0, -30), Qt::AlignCenter,
                     QStringLiteral("The timeline is not available in this build yet."));
    QFont hint = font();
    hint.setPixelSize(13);
    painter.setFont(hint);
    painter.setPen(QColor(255, 255, 255, 120));
    painter.drawText(rect().adjusted(0, 40, 0, 0), Qt::AlignCenter,
                     QStringLiteral("Recording goes on. Press Escape to close this window."));
}

} // namespace quelton
