#pragma once

#include "CaptureError.h"
#include "ScreenSampleBuffer.h"

#include <QString>

namespace quelton {

// What the owner of a ScreenCaptureService implements.
//
// Threads: handleScreenSampleBuffer runs on the capture thread, synchronously,
// for every frame that passes the frame-status filter; it must return quickly
// (hand the frame to a queue) and must not wait for the GUI thread.
// handleCaptureError runs on the GUI thread, once, when the capture stops by
// itself (display removed, X connection lost).
class ScreenCaptureDelegate
{
public:
    virtual ~ScreenCaptureDelegate() = default;
    virtual void handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType type) = 0;
    virtual void handleCaptureError(const CaptureError &error, const QString &displayID) = 0;
};

} // namespace quelton
