// The tray icon, its menu, the launcher's menu, the main menu, the
// recording toggles and their permission alerts.
#include "app/AppDelegate.h"

#include "app/Icons.h"
#include "app/MenuBarGlowView.h"
#include "app/MenuItemToggle.h"
#include "app/SettingsWindow.h"
#include "core/Clock.h"
#include "platform/backend/AuthManager.h"
#include "platform/desktop/PermissionsManager.h"
#include "platform/desktop/TrayHost.h"
#include "recording/RecordingManager.h"
#include "store/DebugLog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace quelton {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString rectText(const QRect &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

struct IconStyle
{
    const char *symbol;
    const char *description;
    QColor color; // invalid: follows the panel (the idle "template" icon)
};

IconStyle iconStyle(AppDelegate::StatusIconState state)
{
    switch (state) {
    case AppDelegate::StatusIconState::Both:
        return {"record.circle.fill", "Recording Both", QColor(255, 149, 0)};
    case AppDelegate::StatusIconState::Video:
        return {"circle.fill", "Recording Video", QColor(255, 59, 48)};
    case AppDelegate::StatusIconState::Audio:
        return {"mic.fill", "Recording Audio", QColor(255, 204, 0)};
    default:
        return {"record.circle", "Idle", QColor()};
    }
}

QAction *addItem(QMenu *menu, const QString &title, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

} // namespace

AppDelegate::StatusIconState AppDelegate::statusIconState(bool isRecording, bool isRecordingAudio)
{
    if (isRecording && isRecordingAudio)
        return StatusIconState::Both;
    if (isRecording)
        return StatusIconState::Video;
    if (isRecordingAudio)
        return StatusIconState::Audio;
    return StatusIconState::Idle;
}

void AppDelegate::setupStatusBar()
{
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip(QStringLiteral("Quelton"));
    // A StatusNotifierItem host draws menus itself (no widget rows); the
    // XEmbed tray shows Qt's own menu, which can. The bus answers later; the
    // menu is rebuilt each time it opens.
    m_trayHost = new desktop::TrayHost(this);
    connect(m_trayHost, &desktop::TrayHost::answered, this,
            [this](bool isStatusNotifierHost) { m_trayDrawsWidgets = !isStatusNotifierHost; });
    m_trayHost->probe();
    printLine(QStringLiteral("✅ Status bar button created"));
    printLine(QStringLiteral("   Button frame: ") + rectText(m_statusItem->geometry()));
    printLine(QStringLiteral("   Button isHidden: ") + boolText(!QSystemTrayIcon::isSystemTrayAvailable()));

    const QIcon idle = Icons::symbolIcon(QStringLiteral("record.circle"),
                                         QApplication::palette().color(QPalette::WindowText));
    if (idle.isNull()) {
        m_statusItem->setIcon(Icons::appIcon());
        printLine(QStringLiteral("⚠️ Using text fallback"));
    } else {
        m_statusItem->setIcon(idle);
        printLine(QStringLiteral("✅ Icon image set"));
        printLine(QStringLiteral("   Image size: (22, 22)"));
    }

    m_statusBarMenu = std::make_unique<QMenu>();
    m_statusBarMenu->setObjectName(QStringLiteral("statusBarMenu"));
    connect(m_statusBarMenu.get(), &QMenu::aboutToShow, this, [this] {
        printLine(QStringLiteral("📋 menuWillOpen called"));
        menuNeedsUpdate(m_statusBarMenu.get());
    });
    m_statusItem->setContextMenu(m_statusBarMenu.get());
    // A left click opens the same menu.
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_statusBarMenu && !m_statusBarMenu->isVisible())
                    m_statusBarMenu->popup(m_statusItem->geometry().isValid()
                                               ? m_statusItem->geometry().bottomLeft()
                                               : QCursor::pos());
            });
    printLine(QStringLiteral("✅ Menu assigned to status item"));
    m_statusItem->show();
    printLine(QStringLiteral("   Status item isVisible: ") + boolText(m_statusItem->isVisible()));

    m_iconTimer = Clock::current().createTimer();
    QPointer<AppDelegate> self(this);
    connect(m_iconTimer.get(), &ClockTimer::timeout, this, [self] {
        if (self)
            self->updateStatusIcon();
    });
    m_iconTimer->start(std::chrono::seconds(1), true);
}

void AppDelegate::updateStatusIcon()
{
    if (!m_statusItem) {
        printLine(QStringLiteral("⚠️ Status bar button is nil"));
        return;
    }
    if (!m_recordingEngine)
        return;
    m_iconState = statusIconState(m_recordingEngine->isRecording(), m_recordingEngine->isRecordingAudio());
    const IconStyle style = iconStyle(m_iconState);
    const QColor color =
        style.color.isValid() ? style.color : QApplication::palette().color(QPalette::WindowText);
    // Rendering the symbol and handing it to the tray host each second would
    // redraw both for nothing.
    const std::pair shown{m_iconState, color.rgba()};
    if (m_shownIcon == shown)
        return;
    m_shownIcon = shown;
    const QIcon icon = Icons::symbolIcon(QString::fromLatin1(style.symbol), color);
    if (!icon.isNull())
        m_statusItem->setIcon(icon);
    m_statusItem->setToolTip(QStringLiteral("Quelton — ") + QString::fromLatin1(style.description));
    m_statusItem->show();
}

void AppDelegate::menuNeedsUpdate(QMenu *menu)
{
    printLine(QStringLiteral("📋 menuNeedsUpdate called"));
    // The menu shows what is known now; the probes answer later, on a worker.
    if (m_permissionsManager)
        m_permissionsManager->checkPermissions();
    menu->clear();
    rebuildStatusMenu(menu);
    printLine(QStringLiteral("📋 Menu updated with %1 items").arg(menu->actions().size()));
}

void AppDelegate::rebuildStatusMenu(QMenu *menu)
{
    if (!m_recordingEngine) {
        addItem(menu, QStringLiteral("Initializing..."))->setEnabled(false);
        return;
    }
    QPointer<AppDelegate> self(this);
    if (!AuthManager::shared()->isAuthenticated()) {
        addItem(menu, QStringLiteral("Please Login to Record"))->setEnabled(false);
        menu->addSeparator();
        connect(addItem(menu, QStringLiteral("Login / Settings..."), QKeySequence(QStringLiteral("Ctrl+,"))),
                &QAction::triggered, this, &AppDelegate::showSettings);
        menu->addSeparator();
        connect(addItem(menu, QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q"))),
                &QAction::triggered, this, &AppDelegate::quit);
        return;
    }

    if (const auto &display = m_recordingEngine->currentDisplay())
        addItem(menu, QStringLiteral("Display: ") + display->name)->setEnabled(false);
    addEngineErrorRow(menu);
    // The engine's last error stays in sight, with what can be done about it.
    if (!m_recordingEngine->errorDescription().isEmpty()) {
        const QString error = m_recordingEngine->errorDescription();
        QAction *errorItem = addItem(menu, QFontMetrics(menu->font()).elidedText(error, Qt::ElideRight, 420));
        errorItem->setObjectName(QStringLiteral("engineErrorItem"));
        errorItem->setToolTip(error);
        errorItem->setEnabled(false);
        if (m_recordingEngine->isDatabaseDamaged()) {
            QPointer<RecordingManager> engine = m_recordingEngine.get();
            QAction *moveAside = addItem(menu, QStringLiteral("Move Damaged Database Aside"));
            moveAside->setObjectName(QStringLiteral("moveDamagedDatabaseItem"));
            connect(moveAside, &QAction::triggered, this, [engine] {
                if (engine)
                    engine->moveDamagedDatabaseAside();
            });
        }
    }
    menu->addSeparator();

    struct Row
    {
        MenuItemToggle::ToggleType type;
        const char *title;
        const char *key;
        void (AppDelegate::*action)();
    };
    const Row rows[] = {
        {MenuItemToggle::ToggleType::Screen, "Screen Recording", "Ctrl+R", &AppDelegate::toggleRecording},
        {MenuItemToggle::ToggleType::Audio, "Audio Recording", "Ctrl+A", &AppDelegate::toggleAudioRecording},
    };
    for (const Row &row : rows) {
        const QString title = QString::fromLatin1(row.title);
        const QKeySequence key(QString::fromLatin1(row.key));
        QAction *action;
        if (m_trayDrawsWidgets) {
            auto *widgetAction = new QWidgetAction(menu);
            auto *toggle = new MenuItemToggle(m_recordingEngine.get(), row.type, title,
                                              key.toString(QKeySequence::NativeText), [self, row](bool) {
                                                  if (self)
                                                      (self.data()->*row.action)();
                                              });
            widgetAction->setDefaultWidget(toggle);
            menu->addAction(widgetAction);
            action = widgetAction;
        } else {
            // The tray host draws the menu: a plain item with a check mark.
            action = menu->addAction(title);
            action->setCheckable(true);
            action->setChecked(row.type == MenuItemToggle::ToggleType::Screen
                                   ? m_recordingEngine->isRecording()
                                   : m_recordingEngine->isRecordingAudio());
        }
        action->setObjectName(row.type == MenuItemToggle::ToggleType::Screen
                                  ? QStringLiteral("screenRecordingItem")
                                  : QStringLiteral("audioRecordingItem"));
        action->setText(title);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, row.action);
    }
    menu->addSeparator();
    // The global shortcuts are shown, not bound here (the key grab has them).
    connect(addItem(menu, QStringLiteral("Show Timeline\tSuper+Shift+T")), &QAction::triggered, this,
            &AppDelegate::menuShowTimeline);
    connect(addItem(menu, QStringLiteral("Search\tSuper+Shift+S")), &QAction::triggered, this,
            &AppDelegate::menuShowSearch);
    connect(addItem(menu, QStringLiteral("Settings..."), QKeySequence(QStringLiteral("Ctrl+,"))),
            &QAction::triggered, this, &AppDelegate::showSettings);
    menu->addSeparator();
    connect(addItem(menu, QStringLiteral("Quit Quelt"), QKeySequence(QStringLiteral("Ctrl+Q"))),
            &QAction::triggered, this, &AppDelegate::quit);
}

void AppDelegate::addEngineErrorRow(QMenu *menu)
{
    const QString error = engineErrorText();
    if (error.isEmpty())
        return;
    QAction *row = addItem(menu, QStringLiteral("⚠️ ") + error);
    row->setObjectName(QStringLiteral("engineErrorItem"));
    row->setEnabled(false);
}

QString AppDelegate::engineErrorText() const
{
    return m_recordingEngine ? m_recordingEngine->shownErrorDescription() : QString();
}

std::unique_ptr<QMenu> AppDelegate::buildDockMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("Quelton Dock Menu"));
    if (!m_recordingEngine) {
        menu->addAction(QStringLiteral("Initializing..."))->setEnabled(false);
        return menu;
    }
    if (!AuthManager::shared()->isAuthenticated()) {
        connect(menu->addAction(QStringLiteral("Please Login to Record")), &QAction::triggered, this,
                &AppDelegate::showSettings);
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Login / Settings...")), &QAction::triggered, this,
                &AppDelegate::showSettings);
        return menu;
    }
    QAction *screen = menu->addAction(QStringLiteral("Screen Recording"));
    screen->setCheckable(true);
    screen->setChecked(m_recordingEngine->isRecording());
    connect(screen, &QAction::triggered, this, &AppDelegate::toggleRecording);
    QAction *audio = menu->addAction(QStringLiteral("Audio Recording"));
    audio->setCheckable(true);
    audio->setChecked(m_recordingEngine->isRecordingAudio());
    connect(audio, &QAction::triggered, this, &AppDelegate::toggleAudioRecording);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Show Timeline")), &QAction::triggered, this,
            &AppDelegate::menuShowTimeline);
    connect(menu->addAction(QStringLiteral("Settings...")), &QAction::triggered, this,
            &AppDelegate::showSettings);
    return menu;
}

void AppDelegate::setupMainMenu()
{
    // A tray application has no menu bar here: the two menus' actions are
    // attached to the app's windows, so their keys work wherever a window
    // of the app has the focus, and the editing commands act on the focused
    // text field.
    const QString name = QApplication::applicationDisplayName().isEmpty()
                             ? QStringLiteral("Quelton")
                             : QApplication::applicationDisplayName();
    m_applicationMenu = std::make_unique<QMenu>(name);
    connect(m_applicationMenu->addAction(QStringLiteral("About ") + name), &QAction::triggered, this, [name] {
        QMessageBox::about(nullptr, QStringLiteral("About ") + name,
                           QStringLiteral("%1 %2").arg(name, appVersionString()));
    });
    m_applicationMenu->addSeparator();
    QAction *quitAction = m_applicationMenu->addAction(QStringLiteral("Quit ") + name);
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quitAction, &QAction::triggered, this, &AppDelegate::quit);

    m_editMenu = std::make_unique<QMenu>(QStringLiteral("Edit"));
    struct Command
    {
        const char *title;
        QKeySequence::StandardKey key;
        const char *slot;
    };
    const Command commands[] = {
        {"Undo", QKeySequence::Undo, "undo"},
        {"Redo", QKeySequence::Redo, "redo"},
        {nullptr, QKeySequence::UnknownKey, nullptr},
        {"Cut", QKeySequence::Cut, "cut"},
        {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},
        {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const Command &command : commands) {
        if (!command.title) {
            m_editMenu->addSeparator();
            continue;
        }
        QAction *action = m_editMenu->addAction(QString::fromLatin1(command.title));
        action->setShortcut(command.key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        const QByteArray slot = command.slot;
        // The first responder: whichever widget has the focus.
        connect(action, &QAction::triggered, this, [slot] {
            if (QWidget *focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot.constData());
        });
    }
}

void AppDelegate::highlightMenuBar()
{
    if (!m_statusItem)
        return;
    const QRect icon = m_statusItem->geometry();
    const bool iconKnown = icon.isValid() && !icon.isEmpty();
    QPoint centre;
    if (iconKnown) {
        centre = icon.center();
    } else {
        // A StatusNotifierItem host (KDE, GNOME's AppIndicator extension)
        // does not tell where the icon is: the glow goes to the top-right
        // corner, where such panels keep their tray, and a notification
        // says where to look.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
        centre = QPoint(area.right() - 40, area.top() + 32);
        m_statusItem->showMessage(
            QStringLiteral("Quelton"),
            QStringLiteral("Recording lives in the Quelton icon in your panel's tray. Click it to start."),
            QSystemTrayIcon::Information, 8000);
    }
    delete m_menuBarGlowWindow.data();
    auto *glow = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                          Qt::WindowDoesNotAcceptFocus);
    glow->setObjectName(QStringLiteral("menuBarGlowWindow"));
    glow->setAttribute(Qt::WA_TranslucentBackground);
    glow->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *layout = new QVBoxLayout(glow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MenuBarGlowView(glow));
    glow->setGeometry(centre.x() - 32, centre.y() - 32, 64, 64);
    glow->show();
    m_menuBarGlowWindow = glow;

    QPointer<AppDelegate> self(this);
    QTimer::singleShot(1000, this, [self, iconKnown] {
        if (!self)
            return;
        delete self->m_menuBarGlowWindow.data();
        if (self->m_statusItem && self->m_statusBarMenu && iconKnown)
            self->m_statusBarMenu->popup(self->m_statusItem->geometry().bottomLeft());
    });
}

void AppDelegate::toggleRecording()
{
    runScreenToggle();
}

void AppDelegate::toggleAudioRecording()
{
    runAudioToggle();
}

void AppDelegate::menuShowTimeline()
{
    handleTimelineToggle(false, false);
}

void AppDelegate::menuShowSearch()
{
    handleSearchShortcut();
}

void AppDelegate::showSettings()
{
    showSettingsBody();
}

void AppDelegate::quit()
{
    QCoreApplication::quit();
}

QCoro::Task<void> AppDelegate::runScreenToggle()
{
    if (!AuthManager::shared()->isAuthenticated() || !m_recordingEngine)
        co_return;
    if (m_recordingEngine->isRecording()) {
        m_permissionsManager->checkPermissions();
        co_await m_recordingEngine->stopRecording(false);
        co_return;
    }
    // A start goes by a fresh answer; the probes run on a worker meanwhile.
    QPointer<AppDelegate> self(this);
    co_await m_permissionsManager->refreshPermissions();
    if (!self || !m_recordingEngine || m_recordingEngine->isRecording())
        co_return;
    if (m_permissionsManager->hasScreenRecordingPermission()) {
        co_await m_recordingEngine->startRecording();
        co_return;
    }
    showPermissionAlert(Permission::Screen);
}

QCoro::Task<void> AppDelegate::runAudioToggle()
{
    if (!AuthManager::shared()->isAuthenticated() || !m_recordingEngine)
        co_return;
    if (m_recordingEngine->isRecordingAudio()) {
        m_permissionsManager->checkPermissions();
        co_await m_recordingEngine->stopAudioRecording(false);
        co_return;
    }
    QPointer<AppDelegate> self(this);
    co_await m_permissionsManager->refreshPermissions();
    if (!self || !m_recordingEngine || m_recordingEngine->isRecordingAudio())
        co_return;
    printLine(QStringLiteral("🕹 toggleAudioRecording: status = %1")
                  .arg(m_permissionsManager->microphoneStatus()));
    if (m_permissionsManager->microphoneStatus() == PermissionsManager::Authorized)
        co_await m_recordingEngine->startAudioRecording();
    else
        showPermissionAlert(Permission::Microphone);
}

AppDelegate::AlertAnswer AppDelegate::runAlert(const QString &title, const QString &message,
                                               const QString &firstButton)
{
    m_lastAlertTitle = title;
    m_lastAlertMessage = message;
    if (m_alertAnswerForTesting)
        return *m_alertAnswerForTesting;
    QMessageBox box(QMessageBox::Information, title, message);
    box.setObjectName(QStringLiteral("permissionAlert"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton *first = box.addButton(firstButton, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == first ? AlertAnswer::FirstButton : AlertAnswer::Cancel;
}

void AppDelegate::showPermissionAlert(Permission permission)
{
    const bool screen = permission == Permission::Screen;
    bool &attempted = screen ? m_screenRecordingAttemptedInSession : m_audioRecordingAttemptedInSession;
    const bool firstTime = !attempted;
    QString title;
    QString first;
    QString second;
    if (screen && firstTime) {
        title = QStringLiteral("Screen Recording Required");
        first = QStringLiteral(
            "Quelton needs to record your screen to create a visual timeline of your active apps "
            "and documents. Your screen data is processed entirely locally and never leaves your "
            "computer.");
        second = QStringLiteral("Click 'Continue' to see the system permission prompt.");
    } else if (screen) {
        title = QStringLiteral("Screen Recording Access");
        first = QStringLiteral(
            "Quelton securely captures your screen activity to create a searchable timeline of your "
            "work. All processing happens entirely locally on your computer.");
        second =
            QStringLiteral("Please grant access in system settings > Privacy & Security > Screen Recording.");
        // Linux has no such page: the probe says what is missing here.
        if (const QString help = m_permissionsManager->screenProbe().help(); !help.isEmpty())
            second = help;
    } else {
        title = firstTime ? QStringLiteral("Microphone Required") : QStringLiteral("Microphone Access");
        first = QStringLiteral(
            "Quelton needs your microphone to transcribe your meetings and voice notes. All audio is "
            "processed privately on your device.");
        second =
            firstTime
                ? QStringLiteral("Click 'Continue' to see the system permission prompt.")
                : QStringLiteral("Please grant access in system settings > Privacy & Security > Microphone.");
        if (const QString help = m_permissionsManager->microphoneProbe().help();
            !help.isEmpty() && !firstTime)
            second = help;
    }
    const QString button = firstTime ? QStringLiteral("Continue") : QStringLiteral("Open system settings");

    QString message = first + QStringLiteral("\n\n") + second;
    // The first alert keeps its prompt text and says what is missing below it.
    const QString help =
        screen ? m_permissionsManager->screenProbe().help() : m_permissionsManager->microphoneProbe().help();
    if (firstTime && !help.isEmpty())
        message += QStringLiteral("\n\n") + help;
    const AlertAnswer answer = runAlert(title, message, button);
    if (answer != AlertAnswer::FirstButton) {
        attempted = true;
        return;
    }
    if (firstTime) {
        attempted = true;
        if (screen)
            m_permissionsManager->requestScreenRecordingPermission();
        else
            m_permissionsManager->requestMicrophonePermission(); // runs on by itself
    } else if (screen) {
        m_permissionsManager->openScreenRecordingSettings();
    } else {
        m_permissionsManager->openMicrophoneSettings();
    }
}

} // namespace quelton
