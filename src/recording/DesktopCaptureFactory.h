#pragma once

#include "CaptureFactory.h"

namespace quelton {

// The desktop's captures: XCB screen grabs, the PulseAudio microphone and
// system audio, and the desktop's probes of what can be captured.
class DesktopCaptureFactory : public CaptureFactory
{
public:
    QList<DisplayInfo> availableDisplays() override;
    bool screenCaptureAvailable() override;
    bool microphoneAvailable() override;

    std::unique_ptr<ScreenCapture> makeScreenCapture(const DisplayInfo &display,
                                                     const RecordingSettings &settings) override;
    std::unique_ptr<MicCapture> makeMicCapture() override;
    std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture() override;
};

} // namespace quelton
