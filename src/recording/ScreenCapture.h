#pragma once

#include "ScreenCaptureDelegate.h"

namespace quelton {

// A running capture of one display's picture, as the recording engine sees
// it. The desktop's is ScreenCaptureService; tests script their own frames.
//
// One object captures once: the engine makes a new one for every recording
// (through its CaptureFactory) and drops it after the stop.
//
// Threads: every call on the GUI thread. After setDelegate returns, the
// previous delegate is never called again (the owner clears the delegate
// before it goes away). handleScreenSampleBuffer may be called on any thread,
// handleCaptureError on the GUI thread.
class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;

    virtual void setDelegate(ScreenCaptureDelegate *delegate) = 0;
    // Throws CaptureError when the capture cannot start.
    virtual void startCapture() = 0;
    // Never fails; safe on a capture that never started.
    virtual void stopCapture() = 0;
};

} // namespace quelton
