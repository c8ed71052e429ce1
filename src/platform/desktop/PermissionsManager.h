#pragma once

#include "platform/desktop/PermissionProbes.h"
#include "store/DisplayInfo.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

namespace quelton {

// Whether the three things Quelton needs work here: capturing the screen,
// a microphone, and reading the focused window's title. Linux has no
// permission prompts for them, so each value is read from a probe of the
// real thing (desktop::PermissionProbes) every time `checkPermissions` runs,
// and a "request" probes again. Nothing is stored.
//
// The probes block for a few round trips (at most 2 s when PulseAudio
// hangs), so they run on a worker: `checkPermissions` returns at once, the
// published values keep the last known answer until the new one arrives, and
// `refreshPermissions` is the same check for a caller that awaits it. When
// rounds overlap, an older round's answer never replaces a newer one's.
//
// `microphoneStatus` keeps the raw numbers the rest of the app expects:
// 0 not determined (before the first answer), 2 denied (no sound server or
// no microphone), 3 authorized. Published values notify on every assignment.
//
// Threads: the GUI thread, except the probe functions, which run on worker
// threads (possibly two rounds at once).
class PermissionsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY
                   hasScreenRecordingPermissionChanged)
    Q_PROPERTY(
        bool hasMicrophonePermission READ hasMicrophonePermission NOTIFY hasMicrophonePermissionChanged)
    Q_PROPERTY(int microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission NOTIFY
                   hasAccessibilityPermissionChanged)
public:
    enum MicrophoneStatus
    {
        NotDetermined = 0,
        Restricted = 1,
        Denied = 2,
        Authorized = 3
    };

    struct Probes
    {
        std::function<desktop::ProbeResult()> screen;
        std::function<desktop::ProbeResult()> microphone;
        std::function<desktop::ProbeResult()> focusedWindow;
    };
    // The desktop's real probes.
    static Probes desktopProbes();

    explicit PermissionsManager(Probes probes = desktopProbes(), QObject *parent = nullptr);

    bool hasScreenRecordingPermission() const { return m_hasScreenRecordingPermission; }
    bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    int microphoneStatus() const { return m_microphoneStatus; }
    bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }

    // Starts a round of probes unless one is running; returns at once.
    void checkPermissions();
    // A new round of probes; finishes when its answer is published.
    QCoro::Task<void> refreshPermissions();

    // True while a round of probes runs.
    bool isChecking() const { return m_roundsRunning > 0; }

    // The last answers with their reasons (a reason only when not granted).
    const desktop::ProbeResult &screenProbe() const { return m_screenProbe; }
    const desktop::ProbeResult &microphoneProbe() const { return m_microphoneProbe; }
    const desktop::ProbeResult &focusedWindowProbe() const { return m_focusedWindowProbe; }
    // Probes the screen again in a task of its own and re-checks 2 s later.
    void requestScreenRecordingPermission();
    // Probes the microphone again (off the GUI thread); the values are
    // re-read before it returns whether it works.
    QCoro::Task<bool> requestMicrophonePermission();
    // Re-checks 2 s later (the window manager may start meanwhile).
    void requestAccessibilityPermission();

    // The desktop's own settings panel for each, where one is known (GNOME,
    // KDE); otherwise nothing happens. Never through a shell.
    void openScreenRecordingSettings();
    void openMicrophoneSettings();
    void openAccessibilitySettings();

    // The displays that can be recorded, in the X server's order, read off
    // the GUI thread. Throws std::runtime_error with the reason when the list
    // cannot be read.
    QCoro::Task<QList<DisplayInfo>> fetchAvailableDisplays();

signals:
    void hasScreenRecordingPermissionChanged();
    void hasMicrophonePermissionChanged();
    void microphoneStatusChanged();
    void hasAccessibilityPermissionChanged();
    // A round's answers were published (the reasons may have changed).
    void probesAnswered();

private:
    struct Answers
    {
        desktop::ProbeResult screen;
        desktop::ProbeResult microphone;
        desktop::ProbeResult focusedWindow;
    };
    QCoro::Task<void> recheckAfterDelay();
    QCoro::Task<void> runRound();
    void publish(const Answers &answers);

    Probes m_probes;
    quint64 m_roundsStarted = 0;
    quint64 m_newestRoundPublished = 0;
    int m_roundsRunning = 0;
    desktop::ProbeResult m_screenProbe;
    desktop::ProbeResult m_microphoneProbe;
    desktop::ProbeResult m_focusedWindowProbe;
    bool m_hasScreenRecordingPermission = false;
    bool m_hasMicrophonePermission = false;
    int m_microphoneStatus = NotDetermined;
    bool m_hasAccessibilityPermission = false;
};

} // namespace quelton
