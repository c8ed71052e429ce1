#include "timeline/panels/TimelineOverlayWindow.h"

#include "core/Clock.h"
#include "store/DebugLog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace quelton {

namespace {

QRect screenFrame()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 800);
}

} // namespace

TimelineOverlayWindow::TimelineOverlayWindow(const QRect &frame, bool searchOnly,
                                             std::function<void()> onClose)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_searchOnly(searchOnly), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("TimelineWindow"));
    setWindowTitle(QStringLiteral("Quelton"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(frame.isEmpty() ? screenFrame() : frame);
}

void TimelineOverlayWindow::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void TimelineOverlayWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

void TimelineOverlayWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // One dispatcher: the content closes what it has open first.
    if (m_escapeHandler && m_escapeHandler())
        return;
    if (m_onClose)
        m_onClose();
}

void TimelineOverlayWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow())
        handleFocusGained();
    else if (isVisible())
        handleFocusLost();
}

void TimelineOverlayWindow::handleFocusGained()
{
    m_becameKeyAt = Clock::current().now();
    debugLog(QStringLiteral("[searchonly-diag] becomeKey isSearchOnly=") +
             (m_searchOnly ? QStringLiteral("true") : QStringLiteral("false")));
}

void TimelineOverlayWindow::handleFocusLost()
{
    if (!m_searchOnly)
        return;
    const std::optional<double> since =
        m_becameKeyAt ? std::optional<double>(m_becameKeyAt->msecsTo(Clock::current().now()) / 1000.0)
                      : std::nullopt;
    debugLog(QStringLiteral("[searchonly-diag] resignKey sinceBecameKey=") +
             (since ? QStringLiteral("Optional(%1)").arg(*since) : QStringLiteral("nil")));
    if (since && *since < 0.4) {
        debugLog(QStringLiteral("[searchonly-diag] resignKey ignored (grace period)"));
        return;
    }
    debugLog(QStringLiteral("[searchonly-diag] resignKey -> onClose()"));
    if (m_onClose)
        m_onClose();
}

} // namespace quelton
