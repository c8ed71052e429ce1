#pragma once

#include "store/DisplayInfo.h"

#include <QList>
#include <QString>

namespace quelton::desktop {

// Why a probe said no, as far as it could tell.
enum class ProbeProblem
{
    none = 0,
    waylandSession,     // screen capture needs an X11 session
    noDisplay,          // the X display cannot be reached (or lacks what capture needs)
    noMonitor,          // the X display reports no connected monitor
    noSoundServer,      // PulseAudio (or pipewire-pulse) does not answer
    noMicrophone,       // the sound server has no source that is not a monitor
    noActiveWindowHint, // the window manager does not publish the active window
};

// The answer of one probe: whether the capability is there, and when it is
// not, a readable reason to show the user and its kind.
struct ProbeResult
{
    bool granted = false;
    QString reason;
    ProbeProblem problem = ProbeProblem::none;

    // What the user can do about `problem` on this desktop, one or two
    // sentences; empty for none.
    static QString advice(ProbeProblem problem);
    // The reason followed by the advice, for alerts and onboarding; empty
    // when granted.
    QString help() const;
};

// What the desktop lets Quelton capture. Linux has no permission prompts for
// these, so "granted" means "works here": each probe tries the real thing.
//
// Threads: any thread. Every probe blocks for a few round trips to the X
// server or PulseAudio (at most the PulseAudio time-out, 2 s, when the sound
// server hangs); call them off the GUI thread where that matters.
class PermissionProbes
{
public:
    // In a Wayland session an X grab would record black frames (or nothing),
    // so capture is refused with a reason. Otherwise the X display must
    // answer with a RandR monitor that can be grabbed.
    static ProbeResult screenCapture();
    // PulseAudio answers and offers at least one source that is not the
    // monitor of an output.
    static ProbeResult microphone();
    // The window manager publishes _NET_ACTIVE_WINDOW.
    static ProbeResult focusedWindow();

    // The session is a Wayland one (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
    static bool isWaylandSession();

    // The recordable displays (RandR monitors) in the server's order; empty
    // when the display cannot be captured. Throws nothing.
    static QList<DisplayInfo> availableDisplays();
    // The same, but a display list that cannot be read (no X server, an X
    // error, a Wayland session) throws a std::runtime_error saying why.
    static QList<DisplayInfo> listDisplays();
};

} // namespace quelton::desktop
