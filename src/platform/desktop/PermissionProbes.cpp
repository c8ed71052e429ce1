#include "PermissionProbes.h"

#include "platform/pulse/PulseIntrospection.h"
#include "platform/x11/Ewmh.h"
#include "platform/x11/RandrDisplays.h"
#include "platform/x11/ShmSegment.h"

#include <QtGlobal>

#include <memory>

namespace quelton::desktop {

QString ProbeResult::advice(ProbeProblem problem)
{
    switch (problem) {
    case ProbeProblem::waylandSession:
        return QStringLiteral("Log out, choose an X11 (Xorg) session on the login screen, and start Quelton "
                              "again.");
    case ProbeProblem::noDisplay:
        return QStringLiteral("Start Quelton from your desktop session, where the X display is set.");
    case ProbeProblem::noMonitor:
        return QStringLiteral("Connect or switch on a monitor, then try again.");
    case ProbeProblem::noSoundServer:
        return QStringLiteral(
            "Start the sound server (PulseAudio, or PipeWire with pipewire-pulse), then try "
            "again.");
    case ProbeProblem::noMicrophone:
        return QStringLiteral(
            "Connect a microphone or switch one on in your sound settings, then try again.");
    case ProbeProblem::noActiveWindowHint:
        return QStringLiteral(
            "Use a window manager that publishes the active window, as GNOME, KDE, Xfce and "
            "Openbox do.");
    case ProbeProblem::none:
        break;
    }
    return {};
}

QString ProbeResult::help() const
{
    if (granted)
        return {};
    QString reason = this->reason.trimmed();
    if (!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    const QString what = advice(problem);
    return reason.isEmpty() ? what : what.isEmpty() ? reason : reason + QLatin1Char(' ') + what;
}

bool PermissionProbes::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) ==
               0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

ProbeResult PermissionProbes::screenCapture()
{
    if (isWaylandSession()) {
        return {false, QStringLiteral("Screen capture is not available in a Wayland session."),
                ProbeProblem::waylandSession};
    }
    try {
        x11::XcbConnection connection;
        if (x11::RandrDisplays::list(connection).isEmpty())
            return {false, QStringLiteral("The X display reports no connected monitor."),
                    ProbeProblem::noMonitor};
        return {true, {}};
    } catch (const x11::X11Error &error) {
        return {false, error.text(), ProbeProblem::noDisplay};
    }
}

ProbeResult PermissionProbes::microphone()
{
    try {
        pulse::PulseIntrospection pulse(QStringLiteral("Quelton probe"));
        if (pulse.microphoneSources().isEmpty())
            return {false, QStringLiteral("No microphone available."), ProbeProblem::noMicrophone};
        return {true, {}};
    } catch (const pulse::PulseError &error) {
        return {false, error.text(), ProbeProblem::noSoundServer};
    }
}

ProbeResult PermissionProbes::focusedWindow()
{
    try {
        auto connection = std::make_shared<x11::XcbConnection>();
        x11::Ewmh ewmh(connection);
        if (!ewmh.supportsActiveWindow()) {
            return {
                false,
                QStringLiteral("The window manager does not publish the active window (_NET_ACTIVE_WINDOW)."),
                ProbeProblem::noActiveWindowHint};
        }
        return {true, {}};
    } catch (const x11::X11Error &error) {
        return {false, error.text(), ProbeProblem::noDisplay};
    }
}

QList<DisplayInfo> PermissionProbes::availableDisplays()
{
    try {
        return listDisplays();
    } catch (const std::runtime_error &) {
        return {};
    }
}

QList<DisplayInfo> PermissionProbes::listDisplays()
{
    if (isWaylandSession())
        throw std::runtime_error("screens cannot be captured in a Wayland session");
    x11::XcbConnection connection;
    QList<DisplayInfo> displays;
    for (const x11::RandrOutput &output : x11::RandrDisplays::list(connection))
        displays.append(
            DisplayInfo::fromDisplay(output.id, output.geometry.width(), output.geometry.height()));
    return displays;
}

} // namespace quelton::desktop
