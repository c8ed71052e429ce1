#include "app/SettingsWindow.h"

#include "app/AppRootView.h"
#include "app/Icons.h"
#include "core/Preferences.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace quelton {

namespace {

const QString FrameKey = QStringLiteral("SettingsWindowFrame");

} // namespace

SettingsWindow::SettingsWindow(AppRootView *rootView) : QWidget(nullptr), m_rootView(rootView)
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowIcon(Icons::appIcon());
    setAttribute(Qt::WA_DeleteOnClose, false); // kept after closing, rebuilt on the next request
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rootView);
    resize(480, 420);
    connect(m_rootView, &AppRootView::screenChanged, this, &SettingsWindow::followRootViewSize);
    followRootViewSize();

    // Centred on the screen, unless an earlier run left a position.
    const QRect saved = Preferences::instance().value(FrameKey).toRect();
    if (saved.isValid()) {
        move(saved.topLeft());
        m_restoredFrame = true;
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::followRootViewSize()
{
    const auto screen = m_rootView->currentScreen();
    setMinimumSize(AppRootView::minimumSizeFor(screen));
    setMaximumSize(AppRootView::maximumSizeFor(screen));
    resize(AppRootView::minimumSizeFor(screen).expandedTo(screen == AppRootView::Screen::Settings ? size() : QSize()));
}

void SettingsWindow::configure(bool isSetUp)
{
    const bool wasVisible = isVisible();
    Qt::WindowFlags flags = Qt::Window | Qt::WindowStaysOnTopHint;
    if (isSetUp)
        flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowMaximizeButtonHint;
    else
        flags |= Qt::FramelessWindowHint;
    if (windowFlags() != flags) {
        setWindowFlags(flags); // hides the window
        if (wasVisible)
            show();
    }
    setMovableByBackground(!isSetUp);
    setWindowTitle(isSetUp ? QStringLiteral("Quelton Settings") : QStringLiteral("Quelton"));
}

void SettingsWindow::mousePressEvent(QMouseEvent *event)
{
    if (m_movableByBackground && event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SettingsWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (isVisible())
        saveFrame();
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QWidget::closeEvent(event);
}

void SettingsWindow::saveFrame()
{
    Preferences::instance().setValue(FrameKey, QRect(pos(), size()));
}

} // namespace quelton
