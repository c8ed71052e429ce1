#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace quelton {

class AppConfigManager;
class AuthManager;
class PermissionsManager;

// The root of the settings window: the sign-in screen while signed out, the
// first-run guide while signed in but not onboarded, the settings otherwise;
// and, while the update gate is closed, the update screen over the dimmed
// content (which stays underneath).
class AppRootView : public QWidget
{
    Q_OBJECT
public:
    enum class Screen { None = 0, Login, Onboarding, Settings };

    // Builds the settings screen (it comes from the settings window's own
    // code); without one a notice says the settings are not available.
    using SettingsFactory = std::function<QWidget *(QWidget *parent)>;

    AppRootView(AuthManager *authManager, AppConfigManager *configManager, PermissionsManager *permissionsManager,
                QObject *embeddingService, SettingsFactory settingsFactory, QWidget *parent = nullptr);

    // First match wins: signed out → login; not onboarded → onboarding.
    static Screen screenFor(bool isAuthenticated, bool hasCompletedOnboarding);
    Screen currentScreen() const { return m_screen; }
    QWidget *content() const { return m_content.data(); }
    QWidget *updateOverlay() const { return m_overlay.data(); }

    // The window's size limits for each screen.
    static QSize minimumSizeFor(Screen screen);
    static QSize maximumSizeFor(Screen screen);

signals:
    void screenChanged(Screen screen);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshScreen();
    void refreshUpdateOverlay();

    AuthManager *m_authManager;
    AppConfigManager *m_configManager;
    PermissionsManager *m_permissionsManager;
    QObject *m_embeddingService;
    SettingsFactory m_settingsFactory;
    Screen m_screen = Screen::None;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_overlay;
};

} // namespace quelton
