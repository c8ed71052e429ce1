#pragma once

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
// `microphoneStatus` keeps the raw numbers the rest of the app expects:
// 0 not determined (before the first check), 2 denied (no sound server or
// no microphone), 3 authorized. Published values notify on every assignment.
//
// Threads: the GUI thread only. The probes block for a few round trips (at
// most 2 s when PulseAudio hangs).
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
        std::function<bool()> screen;
        std::function<bool()> microphone;
        std::function<bool()> focusedWindow;
    };
    // The desktop's real probes.
    static Probes desktopProbes();

    explicit PermissionsManager(Probes probes = desktopProbes(), QObject *parent = nullptr);

    bool hasScreenRecordingPermission() const { return m_hasScreenRecordingPermission; }
    bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    int microphoneStatus() const { return m_microphoneStatus; }
    bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }

    void checkPermissions();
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

private:
    QCoro::Task<void> recheckAfterDelay();

    Probes m_probes;
    bool m_hasScreenRecordingPermission = false;
    bool m_hasMicrophonePermission = false;
    int m_microphoneStatus = NotDetermined;
    bool m_hasAccessibilityPermission = false;
};

} // namespace quelton
