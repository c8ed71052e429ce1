#include "DesktopCaptureFactory.h"

#include "platform/desktop/PermissionProbes.h"
#include "recording/MicCaptureService.h"
#include "recording/ScreenCaptureService.h"
#include "recording/SystemAudioCaptureService.h"

namespace quelton {

QList<DisplayInfo> DesktopCaptureFactory::availableDisplays()
{
    return desktop::PermissionProbes::availableDisplays();
}

bool DesktopCaptureFactory::screenCaptureAvailable()
{
    return desktop::PermissionProbes::screenCapture().granted;
}

bool DesktopCaptureFactory::microphoneAvailable()
{
    return desktop::PermissionProbes::microphone().granted;
}

std::unique_ptr<ScreenCapture> DesktopCaptureFactory::makeScreenCapture(const DisplayInfo &display,
                                                                        const RecordingSettings &settings)
{
    return std::make_unique<ScreenCaptureService>(display, settings);
}

std::unique_ptr<MicCapture> DesktopCaptureFactory::makeMicCapture()
{
    return std::make_unique<MicCaptureService>();
}

std::unique_ptr<SystemAudioCapture> DesktopCaptureFactory::makeSystemAudioCapture()
{
    return std::make_unique<SystemAudioCaptureService>();
}

} // namespace quelton
