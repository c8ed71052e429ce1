#pragma once

#include "AudioSampleBuffer.h"
#include "CaptureError.h"

namespace quelton {

// What the owner of a SystemAudioCaptureService implements.
//
// Threads: both operations run on the GUI thread. Each audio buffer arrives in
// a queued call of its own; the error arrives once when the capture stops by
// itself.
class SystemAudioCaptureDelegate
{
public:
    virtual ~SystemAudioCaptureDelegate() = default;
    virtual void handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer) = 0;
    virtual void handleSystemAudioError(const CaptureError &error) = 0;
};

} // namespace quelton
