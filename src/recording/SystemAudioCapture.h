#pragma once

#include "SystemAudioCaptureDelegate.h"

namespace quelton {

// The capture of what other applications play, as the recording engine sees
// it. The desktop's is SystemAudioCaptureService; tests script their own
// buffers.
//
// One object captures once: the engine makes a new one for every audio
// recording and drops it after the stop.
//
// Threads: every call on the GUI thread, and the delegate is called on the
// GUI thread.
class SystemAudioCapture
{
public:
    virtual ~SystemAudioCapture() = default;

    virtual void setDelegate(SystemAudioCaptureDelegate *delegate) = 0;
    // Throws CaptureError when nothing can be captured.
    virtual void startCapture() = 0;
    // Never fails; safe on a capture that never started.
    virtual void stopCapture() = 0;
    // True while the capture records the whole output (Quelton's own sound
    // included) rather than the other applications one by one.
    virtual bool usesFallback() const = 0;
};

} // namespace quelton
