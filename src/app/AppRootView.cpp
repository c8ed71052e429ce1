#include "app/AppRootView.h"

#include "app/LoginView.h"
#include "app/OnboardingView.h"
#include "app/UpdateRequiredView.h"
#include "core/Preferences.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/backend/AuthManager.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <limits>

namespace quelton {

namespace {

const QString CompletedKey = QStringLiteral("hasCompletedOnboarding");

QWidget *settingsUnavailableNotice(QWidget *parent)
{
    auto *notice = new QLabel(QStringLiteral("The settings are not available in this build yet."), parent);
    notice->setObjectName(QStringLiteral("settingsUnavailable"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    return notice;
}

} // namespace

AppRootView::AppRootView(AuthManager *authManager, AppConfigManager *configManager,
                         PermissionsManager *permissionsManager, QObject *embeddingService,
                         SettingsFactory settingsFactory, QWidget *parent)
    : QWidget(parent),
      m_authManager(authManager),
      m_configManager(configManager),
      m_permissionsManager(permissionsManager),
      m_embeddingService(embeddingService),
      m_settingsFactory(std::move(settingsFactory))
{
    setObjectName(QStringLiteral("AppRootView"));
    connect(m_authManager, &AuthManager::isAuthenticatedChanged, this, &AppRootView::refreshScreen);
    connect(&Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == CompletedKey)
            refreshScreen();
    });
    connect(m_configManager, &AppConfigManager::isUpdateRequiredChanged, this, &AppRootView::refreshUpdateOverlay);
    connect(m_configManager, &AppConfigManager::latestVersionChanged, this, &AppRootView::refreshUpdateOverlay);
    connect(m_configManager, &AppConfigManager::updateURLChanged, this, &AppRootView::refreshUpdateOverlay);
    refreshScreen();
    refreshUpdateOverlay();
}

AppRootView::Screen AppRootView::screenFor(bool isAuthenticated, bool hasCompletedOnboarding)
{
    if (!isAuthenticated)
        return Screen::Login;
    return hasCompletedOnboarding ? Screen::Settings : Screen::Onboarding;
}

QSize AppRootView::minimumSizeFor(Screen screen)
{
    switch (screen) {
    case Screen::Login:
        return {480, 420};
    case Screen::Onboarding:
        return {480, 500};
    default:
        return {600, 400};
    }
}

QSize AppRootView::maximumSizeFor(Screen screen)
{
    if (screen == Screen::Login || screen == Screen::Onboarding)
        return minimumSizeFor(screen);
    return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
}

void AppRootView::refreshScreen()
{
    const Screen screen =
        screenFor(m_authManager->isAuthenticated(), Preferences::instance().boolValue(CompletedKey, false));
    if (screen == m_screen && m_content)
        return;
    m_screen = screen;
    delete m_content.data();
    switch (screen) {
    case Screen::Login:
        m_content = new LoginView(m_authManager, this);
        break;
    case Screen::Onboarding:
        m_content = new OnboardingView(m_permissionsManager, m_embeddingService, this);
        break;
    default:
        m_content = m_settingsFactory ? m_settingsFactory(this) : settingsUnavailableNotice(this);
        break;
    }
    m_content->setGeometry(rect());
    m_content->show();
    if (m_overlay)
        m_overlay->raise();
    setMinimumSize(minimumSizeFor(screen));
    setMaximumSize(maximumSizeFor(screen));
    emit screenChanged(screen);
}

void AppRootView::refreshUpdateOverlay()
{
    delete m_overlay.data();
    if (!m_configManager->isUpdateRequired())
        return;
    // Black at 45 % over the content, the update screen in front of it.
    auto *overlay = new QWidget(this);
    overlay->setObjectName(QStringLiteral("updateOverlay"));
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet(QStringLiteral("#updateOverlay { background: rgba(0,0,0,115); }"));
    auto *layout = new QVBoxLayout(overlay);
    layout->addWidget(new UpdateRequiredView(m_configManager->latestVersion(), m_configManager->updateURL(), overlay), 0,
                      Qt::AlignCenter);
    overlay->setGeometry(rect());
    auto *fade = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", overlay);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, overlay, [overlay] { overlay->setGraphicsEffect(nullptr); });
    overlay->show();
    overlay->raise();
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    m_overlay = overlay;
}

void AppRootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

} // namespace quelton
