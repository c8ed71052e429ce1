#pragma once

#include "MicCaptureDelegate.h"

namespace quelton {

// The microphone capture as the recording engine sees it. The desktop's is
// MicCaptureService; tests script their own buffers.
//
// One object lives for the whole process and is started and stopped for
// every audio recording.
//
// Threads: every call on the GUI thread. After setDelegate returns, the
// previous delegate is never called again. handleMicSampleBuffer may be
// called on any thread.
class MicCapture
{
public:
    virtual ~MicCapture() = default;

    virtual void setDelegate(MicCaptureDelegate *delegate) = 0;
    // Throws MicCaptureError when there is no microphone to record.
    virtual void startCapture() = 0;
    // Never fails.
    virtual void stopCapture() = 0;
};

} // namespace quelton
