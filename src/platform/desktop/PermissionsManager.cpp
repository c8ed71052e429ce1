#include "platform/desktop/PermissionsManager.h"

#include "platform/desktop/PermissionProbes.h"
#include "store/DebugLog.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace quelton {

namespace {

enum class Panel
{
    Screen,
    Microphone,
    Accessibility
};

// Opens the desktop's settings panel for `panel` when the desktop is one we
// know and has one; the program is started directly, never through a shell.
void openDesktopPanel(Panel panel)
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
    QString program;
    QStringList arguments;
    if (desktop.contains(QLatin1String("GNOME")) || desktop.contains(QLatin1String("UNITY"))) {
        program = QStringLiteral("gnome-control-center");
        if (panel == Panel::Microphone)
            arguments << QStringLiteral("sound");
        else if (panel == Panel::Screen)
            arguments << QStringLiteral("display");
        else
            arguments << QStringLiteral("universal-access");
    } else if (desktop.contains(QLatin1String("KDE"))) {
        program = QStringLiteral("systemsettings");
        if (panel == Panel::Microphone)
            arguments << QStringLiteral("kcm_pulseaudio");
        else if (panel == Panel::Screen)
            arguments << QStringLiteral("kcm_kscreen");
        else
            arguments << QStringLiteral("kcm_access");
    }
    if (program.isEmpty())
        return;
    const QString path = QStandardPaths::findExecutable(program);
    if (!path.isEmpty())
        QProcess::startDetached(path, arguments);
}

} // namespace

PermissionsManager::Probes PermissionsManager::desktopProbes()
{
    return Probes{&desktop::PermissionProbes::screenCapture, &desktop::PermissionProbes::microphone,
                  &desktop::PermissionProbes::focusedWindow};
}

PermissionsManager::PermissionsManager(Probes probes, QObject *parent)
    : QObject(parent), m_probes(std::move(probes))
{
    checkPermissions();
}

void PermissionsManager::checkPermissions()
{
    if (m_roundsRunning == 0)
        runRound();
}

QCoro::Task<void> PermissionsManager::refreshPermissions()
{
    co_await runRound();
}

QCoro::Task<void> PermissionsManager::runRound()
{
    QPointer<PermissionsManager> self(this);
    const quint64 round = ++m_roundsStarted;
    ++m_roundsRunning;
    // The worker holds its own copies of the probes: a round that is still
    // running when the manager goes away finishes harmlessly.
    QFuture<Answers> probing = QtConcurrent::run([probes = m_probes] {
        return Answers{probes.screen(), probes.microphone(), probes.focusedWindow()};
    });
    const Answers answers = co_await probing;
    if (!self)
        co_return;
    --m_roundsRunning;
    if (round < m_newestRoundPublished)
        co_return;
    m_newestRoundPublished = round;
    publish(answers);
}

void PermissionsManager::publish(const Answers &answers)
{
    m_screenProbe = answers.screen;
    m_microphoneProbe = answers.microphone;
    m_focusedWindowProbe = answers.focusedWindow;

    const bool screen = answers.screen.granted;
    if (screen != m_hasScreenRecordingPermission) {
        m_hasScreenRecordingPermission = screen;
        emit hasScreenRecordingPermissionChanged();
    }

    const int status = answers.microphone.granted ? Authorized : Denied;
    printLine(QStringLiteral("🔍 Mic status: %1 (0:notDet, 1:rest, 2:denied, 3:auth)").arg(status));
    m_microphoneStatus = status;
    emit microphoneStatusChanged();
    const bool microphone = status == Authorized;
    if (microphone != m_hasMicrophonePermission) {
        m_hasMicrophonePermission = microphone;
        emit hasMicrophonePermissionChanged();
    }

    const bool accessibility = answers.focusedWindow.granted;
    if (accessibility != m_hasAccessibilityPermission) {
        m_hasAccessibilityPermission = accessibility;
        emit hasAccessibilityPermissionChanged();
    }
    emit probesAnswered();
}

QCoro::Task<void> PermissionsManager::recheckAfterDelay()
{
    co_await QCoro::sleepFor(std::chrono::seconds(2));
    checkPermissions();
}

void PermissionsManager::requestScreenRecordingPermission()
{
    // Held strongly until the re-check: the manager lives for the process.
    [](PermissionsManager *self) -> QCoro::Task<void> {
        QFuture<desktop::ProbeResult> probing = QtConcurrent::run(self->m_probes.screen);
        const desktop::ProbeResult screen = co_await probing;
        if (screen.granted)
            printLine(QStringLiteral("Permission request triggered via X11 screen capture"));
        else
            printLine(QStringLiteral("Screen capture access error (this is normal): ") + screen.reason);
        co_await self->recheckAfterDelay();
    }(this);
}

QCoro::Task<bool> PermissionsManager::requestMicrophonePermission()
{
    printLine(QStringLiteral("🎤 Requesting mic permission..."));
    QPointer<PermissionsManager> self(this);
    QFuture<desktop::ProbeResult> probing = QtConcurrent::run(m_probes.microphone);
    const bool granted = (co_await probing).granted;
    printLine(QStringLiteral("🎤 Mic permission result: ") +
              (granted ? QStringLiteral("true") : QStringLiteral("false")));
    // The values are re-read before the answer is returned.
    if (self)
        co_await self->refreshPermissions();
    co_return granted;
}

void PermissionsManager::requestAccessibilityPermission()
{
    recheckAfterDelay();
}

void PermissionsManager::openScreenRecordingSettings()
{
    openDesktopPanel(Panel::Screen);
}

void PermissionsManager::openMicrophoneSettings()
{
    openDesktopPanel(Panel::Microphone);
}

void PermissionsManager::openAccessibilitySettings()
{
    openDesktopPanel(Panel::Accessibility);
}

QCoro::Task<QList<DisplayInfo>> PermissionsManager::fetchAvailableDisplays()
{
    // Exceptions do not cross QtConcurrent intact: carry the reason over and
    // throw it again here.
    struct Listing
    {
        QList<DisplayInfo> displays;
        std::optional<std::string> failure;
    };
    QFuture<Listing> listing = QtConcurrent::run([]() -> Listing {
        try {
            return {desktop::PermissionProbes::listDisplays(), std::nullopt};
        } catch (const std::exception &error) {
            return {{}, std::string(error.what())};
        }
    });
    const Listing result = co_await listing;
    if (result.failure)
        throw std::runtime_error(*result.failure);
    co_return result.displays;
}

} // namespace quelton
