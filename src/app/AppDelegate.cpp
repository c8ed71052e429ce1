#include "app/AppDelegate.h"

#include "app/GlobalShortcutManager.h"
#include "app/SettingsWindow.h"
#include "app/SingleInstance.h"
#include "assistant/AskAIManager.h"
#include "assistant/ModelService.h"
#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/BackendError.h"
#include "platform/desktop/PermissionsManager.h"
#include "recording/MicCaptureService.h"
#include "recording/RecordingManager.h"
#include "store/DebugLog.h"
#include "store/RecordingSettings.h"
#include "timeline/panels/TimelineOverlayWindow.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quelton {

AppDelegate::AppDelegate(QObject *parent) : QObject(parent) {}

AppDelegate::~AppDelegate()
{
    delete m_timelineWindow.data();
    delete m_menuBarGlowWindow.data();
}

QWidget *AppDelegate::timelineWindow() const
{
    return m_timelineWindow.data();
}

bool AppDelegate::applicationDidFinishLaunching(const QString &launchArgument)
{
    printLine(QStringLiteral("🚀 Application launching..."));
    debugLog(QStringLiteral("Application started"));

    // One instance per user: a second launch hands its argument over.
    m_singleInstance = std::make_unique<SingleInstance>();
    if (m_singleInstance->claim(launchArgument) == SingleInstance::Role::Secondary) {
        debugLog(QStringLiteral(
            "[singleton-v1] Existing instance detected, activating and terminating new launch."));
        m_singleInstance.reset();
        return false;
    }
    connect(m_singleInstance.get(), &SingleInstance::messageReceived, this,
            &AppDelegate::handleLaunchMessage);

    const RecordingSettings settings = RecordingSettings::load();
    auto engine = std::make_unique<RecordingManager>(settings);
    engine->setMicCaptureService(std::make_unique<MicCaptureService>());
    engine->setupSystemEventObservers();
    // Nothing resumes after wake or unlock for a signed-out user.
    engine->setResumeGuard([] { return AuthManager::shared()->isAuthenticated(); });
    m_recordingEngine = std::move(engine);
    m_permissionsManager = std::make_unique<PermissionsManager>(m_permissionProbes);
    m_modelService = std::make_unique<ModelService>();
    m_askAIManager = std::make_unique<AskAIManager>(
        m_recordingEngine->embeddingService(), m_modelService.get(), m_recordingEngine->databaseManager());
    printLine(QStringLiteral("✅ Managers initialized"));
    printLine(QStringLiteral("✅ Set regular policy - app will show in the launcher"));

    setupStatusBar();

    QPointer<AppDelegate> self(this);
    constexpr quint32 superShift =
        GlobalShortcutManager::CommandModifier | GlobalShortcutManager::ShiftModifier;
    GlobalShortcutManager::shared()->registerHotKey(GlobalShortcutManager::KeyT, superShift, [self] {
        if (self)
            self->handleTimelineToggle(false, false);
    });
    GlobalShortcutManager::shared()->registerHotKey(GlobalShortcutManager::KeyS, superShift, [self] {
        if (self)
            self->handleSearchShortcut();
    });

    setupMainMenu();
    subscribe();
    printLine(QStringLiteral("✅ Application launch complete"));
    runLaunchTask();
    if (!launchArgument.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, launchArgument] { handleLaunchMessage(launchArgument); }, Qt::QueuedConnection);
    return true;
}

void AppDelegate::subscribe()
{
    AuthManager *auth = AuthManager::shared(); // the first use creates it
    QPointer<AppDelegate> self(this);

    // 1: every value, the current one included; 2: every later false.
    auto applyAuthStateToMenu = [self](bool isAuthenticated) {
        if (!self)
            return;
        if (self->m_statusBarMenu) {
            self->m_statusBarMenu->clear();
            self->rebuildStatusMenu(self->m_statusBarMenu.get());
        }
        self->configureSettingsWindow(isAuthenticated);
    };
    connect(auth, &AuthManager::isAuthenticatedChanged, this, applyAuthStateToMenu, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [applyAuthStateToMenu, auth] { applyAuthStateToMenu(auth->isAuthenticated()); },
        Qt::QueuedConnection);
    connect(
        auth, &AuthManager::isAuthenticatedChanged, this,
        [self](bool isAuthenticated) {
            if (self && !isAuthenticated)
                self->showSettingsBody();
        },
        Qt::QueuedConnection);

    // 3, 4: requests from other views.
    connect(
        &EventBus::instance(), &EventBus::posted, this,
        [self](const QString &name) {
            if (!self)
                return;
            if (name == events::RequestHighlightMenuBar)
                self->highlightMenuBar();
            else if (name == events::RequestOpenSettings)
                self->showSettingsBody();
        },
        Qt::QueuedConnection);

    // 5: any preference change re-dresses the settings window.
    connect(
        &Preferences::instance(), &Preferences::changed, this,
        [self] {
            if (self)
                self->configureSettingsWindow(AuthManager::shared()->isAuthenticated());
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> AppDelegate::runLaunchTask()
{
    QPointer<AppDelegate> self(this);
    auto session = AuthManager::shared()->checkSession();
    auto version = AppConfigManager::shared()->checkVersion();
    co_await std::move(session);
    co_await std::move(version);
    if (!self || !m_recordingEngine)
        co_return;
    co_await m_recordingEngine->cleanupDuplicateRecordings();
    if (self && !AuthManager::shared()->isAuthenticated())
        showSettingsBody();
}

void AppDelegate::applicationWillTerminate()
{
    if (!m_recordingEngine)
        return;
    m_recordingEngine->saveSettings();
    // The event loop is ending: the stop runs in a local loop, screen first,
    // then audio, with a bound so a hung device cannot keep the process.
    // Always: a start under way or a last chunk still being saved is waited
    // for too; with nothing pending it returns at once.
    m_recordingEngine->stopAllAndWait();
}

QCoro::Task<void> AppDelegate::signOut()
{
    QPointer<AppDelegate> self(this);
    if (m_recordingEngine) {
        if (m_recordingEngine->isRecording())
            co_await m_recordingEngine->stopRecording(false);
        if (self && m_recordingEngine->isRecordingAudio())
            co_await m_recordingEngine->stopAudioRecording(false);
    }
    try {
        co_await AuthManager::shared()->client()->signOut();
    } catch (const BackendError &error) {
        // The held session is gone already; the server's answer changes
        // nothing here. A keychain that refused is worth a word: the stored
        // copy may come back at the next start.
        if (error.kind() == BackendError::Kind::Keychain)
            printLine(QStringLiteral("⚠️ Could not delete the session from the keychain: ") +
                      error.description());
    }
    AuthManager::shared()->resetAfterSignOut();
}

void AppDelegate::handleLaunchMessage(const QString &message)
{
    const bool signedIn = AuthManager::shared()->isAuthenticated();
    if (message.startsWith(QLatin1String("quelton:"), Qt::CaseInsensitive)) {
        // The browser's sign-in redirect. Only the pending sign-in may take
        // it; the address itself (it carries the code) is never logged.
        if (!AuthManager::shared()->client()->handleCallback(QUrl(message)))
            debugLog(QStringLiteral("Ignored a quelton:// address that answers no pending sign-in"));
        return;
    }
    if (message == QLatin1String("--settings")) {
        showSettings();
    } else if (message == QLatin1String("--toggle-screen-recording")) {
        signedIn ? toggleRecording() : showSettings();
    } else if (message == QLatin1String("--toggle-audio-recording")) {
        signedIn ? toggleAudioRecording() : showSettings();
    } else if (message == QLatin1String("--show-timeline")) {
        signedIn ? menuShowTimeline() : showSettings();
    } else if (message.isEmpty()) {
        // Reopen. With a tray the app is reachable there; without one the
        // launcher is the only way in, so it opens the settings window.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            showSettingsBody();
    }
}

} // namespace quelton
