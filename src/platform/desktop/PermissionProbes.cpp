#include "PermissionProbes.h"

#include "platform/pulse/PulseIntrospection.h"
#include "platform/x11/Ewmh.h"
#include "platform/x11/RandrDisplays.h"
#include "platform/x11/ShmSegment.h"

#include <QtGlobal>

#include <memory>

namespace quelton::desktop {

bool PermissionProbes::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) ==
               0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

ProbeResult PermissionProbes::screenCapture()
{
    if (isWaylandSession()) {
        return {false, QStringLiteral("Screen capture is not available in a Wayland session. "
                                      "Log in to an X11 session to record the screen.")};
    }
    try {
        x11::XcbConnection connection;
        if (x11::RandrDisplays::list(connection).isEmpty())
            return {false, QStringLiteral("The X display reports no connected monitor")};
        return {true, {}};
    } catch (const x11::X11Error &error) {
        return {false, error.text()};
    }
}

ProbeResult PermissionProbes::microphone()
{
    try {
        pulse::PulseIntrospection pulse(QStringLiteral("Quelton probe"));
        if (pulse.microphoneSources().isEmpty())
            return {false, QStringLiteral("No microphone available")};
        return {true, {}};
    } catch (const pulse::PulseError &error) {
        return {false, error.text()};
    }
}

ProbeResult PermissionProbes::focusedWindow()
{
    try {
        auto connection = std::make_shared<x11::XcbConnection>();
        x11::Ewmh ewmh(connection);
        if (!ewmh.supportsActiveWindow()) {
            return {false, QStringLiteral("The window manager does not publish the active window "
                                          "(_NET_ACTIVE_WINDOW)")};
        }
        return {true, {}};
    } catch (const x11::X11Error &error) {
        return {false, error.text()};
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
