#include "app/TimelinePlaceholderWindow.h"

#include "app/Icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

namespace quelton {

TimelinePlaceholderWindow::TimelinePlaceholderWindow(const QRect &frame, bool searchOnly, std::function<void()> onClose)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_searchOnly(searchOnly), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("TimelineWindow"));
    setWindowTitle(QStringLiteral("Quelton"));
    setWindowIcon(Icons::appIcon());
    setGeometry(frame);
}

void TimelinePlaceholderWindow::setSearchOnly(bool searchOnly)
{
    m_searchOnly = searchOnly;
    update();
}

void TimelinePlaceholderWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_onClose) {
        m_onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelinePlaceholderWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A search-only window goes away when the user turns elsewhere.
    if (event->type() == QEvent::ActivationChange && m_searchOnly && !isActiveWindow() && isVisible() && m_onClose)
        QTimer::singleShot(0, this, [this] {
            if (!isActiveWindow() && isVisible() && m_searchOnly && m_onClose)
                m_onClose();
        });
}

void TimelinePlaceholderWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(18, 18, 20, 240));
    painter.setPen(QColor(255, 255, 255, 220));
    QFont title = font();
    title.setPixelSize(20);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    const QString text = m_searchOnly ? QStringLiteral("Search is not available in this build yet.")
                                      : QStringLiteral("The timeline is not available in this build yet.");
    painter.drawText(rect().adjusted(0, 0, 0, -30), Qt::AlignCenter, text);
    QFont hint = font();
    hint.setPixelSize(13);
    painter.setFont(hint);
    painter.setPen(QColor(255, 255, 255, 120));
    painter.drawText(rect().adjusted(0, 40, 0, 0), Qt::AlignCenter,
                     QStringLiteral("Recording goes on. Press Escape to close this window."));
}

} // namespace quelton
