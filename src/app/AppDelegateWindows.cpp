// The timeline (or search-only) window and the settings window.
#include "app/AppDelegate.h"

#include "app/AppRootView.h"
#include "app/ScreenHighlighter.h"
#include "app/SettingsWindow.h"
#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "index/EmbeddingService.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/backend/AuthManager.h"
#include "platform/desktop/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "settings/SettingsView.h"
#include "store/DebugLog.h"
#include "timeline/OverlayTimelineView.h"
#include "timeline/panels/TimelineOverlayWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace quelton {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QRect mainScreenFrame()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 800);
}

QRect searchOnlyWindowFrame()
{
    const QPoint centre = mainScreenFrame().center();
    return QRect(centre.x() - 350, centre.y() - 350, 700, 700);
}

} // namespace

QCoro::Task<void> AppDelegate::handleSearchShortcut()
{
    const bool signedIn = AuthManager::shared()->isAuthenticated();
    debugLog(QStringLiteral("[searchonly-diag] handleSearchShortcut fired, isAuthenticated=") +
             boolText(signedIn));
    if (!signedIn)
        co_return;
    if (m_timelineWindow && m_timelineWindow->isVisible()) {
        EventBus::instance().post(events::RequestOpenSearchPanel);
        m_timelineWindow->raise();
        m_timelineWindow->activateWindow();
        co_return;
    }
    co_await handleTimelineToggle(true, true);
}

QCoro::Task<void> AppDelegate::handleTimelineToggle(bool openSearch, bool searchOnly)
{
    if (!AuthManager::shared()->isAuthenticated())
        co_return;
    const QDateTime now = Clock::current().now();
    if (m_lastToggleTime.isValid() && m_lastToggleTime.msecsTo(now) < ToggleDebounceMs) {
        printLine(QStringLiteral("⏳ Skipping timeline toggle (debounced)"));
        co_return;
    }
    m_lastToggleTime = now;
    debugLog(QStringLiteral(
                 "[searchonly-diag] handleTimelineToggle openSearch=%1 searchOnly=%2 timelineWindow==nil=%3")
                 .arg(boolText(openSearch), boolText(searchOnly), boolText(!m_timelineWindow)));

    if (m_timelineWindow && m_timelineWindow->isVisible()) {
        printLine(QStringLiteral("🪟 Timeline already visible, hiding..."));
        closeTimelineWindow();
        co_return;
    }
    printLine(QStringLiteral("🪟 Showing timeline..."));
    if (m_recordingEngine && m_recordingEngine->isAnyRecording())
        debugLog(QStringLiteral("[recdiag-v7] Timeline opened while recording; keeping recording active"));

    const QRect frame = searchOnly ? searchOnlyWindowFrame() : mainScreenFrame();
    if (m_timelineWindow) {
        m_timelineWindow->setSearchOnly(searchOnly);
        m_timelineWindow->setGeometry(frame);
    } else {
        QPointer<AppDelegate> self(this);
        m_timelineWindow = new TimelineOverlayWindow(frame, searchOnly, [self] {
            if (self)
                self->closeTimelineWindow();
        });
        if (m_applicationMenu)
            m_timelineWindow->addActions(m_applicationMenu->actions());
    }
    m_timelineWindow->setContent(makeTimelineContent(searchOnly));
    m_timelineWindow->show();
    m_timelineWindow->raise();
    m_timelineWindow->activateWindow();
    m_timelineWindow->setFocus();
}

QWidget *AppDelegate::makeTimelineContent(bool searchOnly)
{
    if (!m_recordingEngine)
        return new QWidget;
    QPointer<AppDelegate> self(this);
    OverlayTimelineView::Services services;
    services.recordingEngine = m_recordingEngine.get();
    services.embeddingService = m_recordingEngine->embeddingService();
    services.modelService = m_modelService.get();
    services.askAIManager = m_askAIManager.get();
    services.searchOnlyMode = searchOnly;
    services.openSearchPanel = searchOnly;
    services.onTimelineWillStart = [self] {
        if (self)
            self->expandTimelineWindowFromSearchOnly();
    };
    services.onClose = [self] {
        if (self)
            self->closeTimelineWindow();
    };
    services.onOpenSettings = [self] {
        if (self)
            self->showSettings();
    };
    auto *view = new OverlayTimelineView(std::move(services));
    m_timelineWindow->setEscapeHandler(
        [view = QPointer<OverlayTimelineView>(view)] { return view && view->handleEscape(); });
    return view;
}

void AppDelegate::expandTimelineWindowFromSearchOnly()
{
    if (!m_timelineWindow)
        return;
    m_timelineWindow->setSearchOnly(false);
    QScreen *screen = m_timelineWindow->screen();
    m_timelineWindow->setGeometry(screen ? screen->geometry() : mainScreenFrame());
}

void AppDelegate::closeTimelineWindow()
{
    printLine(QStringLiteral("🪟 Closing and releasing timeline window"));
    if (m_timelineWindow) {
        m_timelineWindow->hide();
        m_timelineWindow->deleteLater();
    }
    m_timelineWindow.clear();
}

void AppDelegate::showSettingsBody()
{
    printLine(QStringLiteral("⚙️ showSettings called"));
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        printLine(QStringLiteral("⚙️ Bringing existing window to front"));
        m_settingsWindow->raise();
        m_settingsWindow->activateWindow();
    } else {
        printLine(QStringLiteral("⚙️ Creating new settings/login window"));
        QPointer<AppDelegate> self(this);
        auto *root = new AppRootView(
            AuthManager::shared(), AppConfigManager::shared(), m_permissionsManager.get(),
            m_recordingEngine ? static_cast<QObject *>(m_recordingEngine->embeddingService()) : nullptr,
            [self](QWidget *parent) -> QWidget * {
                if (!self || !self->m_recordingEngine || !self->m_permissionsManager)
                    return new QLabel(QStringLiteral("The settings are not available."), parent);
                SettingsServices services;
                services.recordingEngine = self->m_recordingEngine.get();
                services.permissionsManager = self->m_permissionsManager.get();
                services.modelService = self->m_modelService.get();
                services.askAIManager = self->m_askAIManager.get();
                services.highlightDisplay = [](const QString &displayID) {
                    ScreenHighlighter::shared()->highlight(displayID);
                };
                services.signOut = [self]() -> QCoro::Task<void> {
                    if (self)
                        co_await self->signOut();
                };
                return new SettingsView(std::move(services), parent);
            });
        auto window = std::make_unique<SettingsWindow>(root);
        if (m_applicationMenu)
            window->addActions(m_applicationMenu->actions());
        if (m_editMenu)
            window->addActions(m_editMenu->actions());
        const bool setUp = AuthManager::shared()->isAuthenticated() &&
                           Preferences::instance().boolValue(QStringLiteral("hasCompletedOnboarding"), false);
        window->configure(setUp);
        window->setMovableByBackground(true); // in either state until the next re-dressing
        printLine(QStringLiteral("⚙️ Making window key and ordering front"));
        window->show();
        window->raise();
        window->activateWindow();
        m_settingsWindow = std::move(window);
        printLine(QStringLiteral("⚙️ Settings window created and shown, isVisible: ") +
                  boolText(m_settingsWindow->isVisible()));
    }
    printLine(QStringLiteral("⚙️ App activated"));
}

void AppDelegate::configureSettingsWindow(bool isAuthenticated)
{
    if (!m_settingsWindow)
        return;
    const bool setUp =
        isAuthenticated && Preferences::instance().boolValue(QStringLiteral("hasCompletedOnboarding"), false);
    m_settingsWindow->configure(setUp);
}

} // namespace quelton
