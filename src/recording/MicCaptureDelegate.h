#pragma once

#include "AudioSampleBuffer.h"

namespace quelton {

// What the owner of the MicCaptureService implements.
//
// Threads: handleMicSampleBuffer runs on the microphone's capture thread
// ("com.quelt.miccaptureservice", the PulseAudio loop thread), synchronously,
// for every captured buffer. It must return quickly and hand the buffer to its
// own thread if it needs one.
class MicCaptureDelegate
{
public:
    virtual ~MicCaptureDelegate() = default;
    virtual void handleMicSampleBuffer(const AudioSampleBuffer &buffer) = 0;
};

} // namespace quelton
