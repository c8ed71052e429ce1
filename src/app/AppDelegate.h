#pragma once

#include "platform/desktop/PermissionsManager.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRgb>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class QAction;
class QMenu;
class QSystemTrayIcon;
#include <QWidget>

namespace quelton {

namespace desktop {
class TrayHost;
}
class AskAIManager;
class ClockTimer;
class ModelService;
class RecordingManager;
class SettingsWindow;
class SingleInstance;
class TimelineOverlayWindow;

// The root object of the process: it creates and owns the long-lived
// services, the tray icon and its menu, the global shortcuts and every
// window, and reacts to sign-in changes, requests from other views and
// preference changes.
//
// On Linux the launcher stands in for the Dock: the .desktop file's actions
// ("--toggle-screen-recording", "--toggle-audio-recording", "--show-timeline",
// "--settings") and "quelton://" addresses reach the running instance through
// SingleInstance and land in handleLaunchMessage.
//
// Threads: the GUI thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    enum class Permission
    {
        Screen,
        Microphone
    };
    // The tray icon's four states.
    enum class StatusIconState
    {
        Idle,
        Video,
        Audio,
        Both
    };
    // What the alert's user chose.
    enum class AlertAnswer
    {
        FirstButton,
        Cancel
    };

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The probes the permissions manager made at launch uses (the desktop's
    // unless set before launch; tests make them hang or fail).
    void setPermissionProbes(PermissionsManager::Probes probes) { m_permissionProbes = std::move(probes); }

    // The launch sequence. Returns false when another instance runs: the
    // argument went to it and this process should end.
    bool applicationDidFinishLaunching(const QString &launchArgument);
    // Saves the settings and stops recording (screen, then audio), waiting
    // a bounded time so the last chunks are kept.
    void applicationWillTerminate();

    // --- Services (present after launch) ---------------------------------
    RecordingManager *recordingEngine() const { return m_recordingEngine.get(); }
    PermissionsManager *permissionsManager() const { return m_permissionsManager.get(); }
    ModelService *modelService() const { return m_modelService.get(); }
    AskAIManager *askAIManager() const { return m_askAIManager.get(); }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *statusBarMenu() const { return m_statusBarMenu.get(); }
    QWidget *timelineWindow() const;
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }
    QWidget *menuBarGlowWindow() const { return m_menuBarGlowWindow.data(); }

    // --- Tray icon and menus (AppDelegateMenus.cpp) -----------------------
    void setupStatusBar();
    static StatusIconState statusIconState(bool isRecording, bool isRecordingAudio);
    StatusIconState currentStatusIconState() const { return m_iconState; }
    void updateStatusIcon();
    void menuNeedsUpdate(QMenu *menu);
    void rebuildStatusMenu(QMenu *menu);
    // The engine's last error as the menu shows it, above the recording
    // rows; empty when there is none or recording started again since.
    QString engineErrorText() const;
    void addEngineErrorRow(QMenu *menu);
    std::unique_ptr<QMenu> buildDockMenu();
    void setupMainMenu();
    QMenu *applicationMenu() const { return m_applicationMenu.get(); }
    QMenu *editMenu() const { return m_editMenu.get(); }
    void highlightMenuBar();

    // Menu actions: each starts a task and returns at once.
    void toggleRecording();
    void toggleAudioRecording();
    void menuShowTimeline();
    void menuShowSearch();
    void showSettings();
    void quit();
    QCoro::Task<void> runScreenToggle();
    QCoro::Task<void> runAudioToggle();
    // Returns after the user answered.
    void showPermissionAlert(Permission permission);
    // Answers alerts without a window (tests): the next alert takes this
    // answer instead of being shown.
    void setAlertAnswerForTesting(std::optional<AlertAnswer> answer) { m_alertAnswerForTesting = answer; }
    QString lastAlertTitleForTesting() const { return m_lastAlertTitle; }
    QString lastAlertMessageForTesting() const { return m_lastAlertMessage; }

    // --- Windows (AppDelegateWindows.cpp) --------------------------------
    QCoro::Task<void> handleSearchShortcut();
    QCoro::Task<void> handleTimelineToggle(bool openSearch, bool searchOnly);
    void expandTimelineWindowFromSearchOnly();
    // The timeline window's content: the search panel alone, or the timeline.
    QWidget *makeTimelineContent(bool searchOnly);
    void closeTimelineWindow();
    void showSettingsBody();
    void configureSettingsWindow(bool isAuthenticated);

    // The settings window's sign-out: stops any recording, deletes the
    // local session (whatever the server then answers) and resets the
    // account state.
    QCoro::Task<void> signOut();

    // A later launch's argument (or this launch's own).
    void handleLaunchMessage(const QString &message);

private:
    void subscribe();
    QCoro::Task<void> runLaunchTask();
    AlertAnswer runAlert(const QString &title, const QString &message, const QString &firstButton);

    std::unique_ptr<SingleInstance> m_singleInstance;
    QSystemTrayIcon *m_statusItem = nullptr;
    std::unique_ptr<RecordingManager> m_recordingEngine;
    std::unique_ptr<PermissionsManager> m_permissionsManager;
    PermissionsManager::Probes m_permissionProbes = PermissionsManager::desktopProbes();
    std::unique_ptr<ModelService> m_modelService;
    std::unique_ptr<AskAIManager> m_askAIManager; // after the model service: ends first
    QPointer<TimelineOverlayWindow> m_timelineWindow;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<QMenu> m_statusBarMenu;
    std::unique_ptr<QMenu> m_applicationMenu;
    std::unique_ptr<QMenu> m_editMenu;
    std::unique_ptr<ClockTimer> m_iconTimer;
    QPointer<QWidget> m_menuBarGlowWindow;
    bool m_screenRecordingAttemptedInSession = false;
    bool m_audioRecordingAttemptedInSession = false;
    QDateTime m_lastToggleTime; // invalid: the distant past
    static constexpr qint64 ToggleDebounceMs = 500;
    StatusIconState m_iconState = StatusIconState::Idle;
    // What the tray shows now (state and colour): the refresh each second
    // redraws the icon only when that changes.
    std::optional<std::pair<StatusIconState, QRgb>> m_shownIcon;
    desktop::TrayHost *m_trayHost = nullptr;
    bool m_trayDrawsWidgets = true;
    std::optional<AlertAnswer> m_alertAnswerForTesting;
    QString m_lastAlertTitle;
    QString m_lastAlertMessage;
};

} // namespace quelton
