#pragma once

#include "MicCapture.h"
#include "MicCaptureDelegate.h"
#include "MicCaptureError.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

namespace quelton {

// Captures the default microphone (a PulseAudio source that is not the
// monitor of an output) and hands every buffer to its delegate. Buffers arrive
// in the source's own rate and channel count, as 32-bit floats; the chunk
// writer converts them.
//
// One service lives for the whole process; the same record stream setup is
// started and stopped for every audio recording. When any microphone goes
// away while capturing, the capture moves to whatever is the default
// microphone then. There is only ever one record stream, so a buffer is never
// delivered twice, whatever happened to earlier devices.
//
// Threads: construct, startCapture, stopCapture, setDelegate and destroy on
// the GUI thread. The PulseAudio loop thread ("quelt.miccapture", the
// service's capture queue) creates, replaces and removes the stream and calls
// handleMicSampleBuffer. setDelegate waits for a delegate call in progress;
// after it returns the old delegate is never called again (the owner clears
// the delegate before it goes away: the weak hold). isRecording is atomic.
class MicCaptureService : public QObject, public MicCapture
{
    Q_OBJECT
public:
    explicit MicCaptureService(QObject *parent = nullptr);
    ~MicCaptureService() override;

    void setDelegate(MicCaptureDelegate *delegate) override;

    // Connects to PulseAudio the first time (throws MicCaptureError
    // noMicrophoneAvailable when there is no server or no microphone), then
    // starts recording without waiting for the first buffer.
    void startCapture() override;
    // Stops recording; never fails.
    void stopCapture() override;
    bool isRecording() const { return m_isRecording.load(); }

private:
    class Session;
    void deliver(const AudioSampleBuffer &buffer);

    std::mutex m_delegateMutex; // guards m_delegate; held while it is called
    MicCaptureDelegate *m_delegate = nullptr;
    std::atomic<bool> m_isRecording{false};
    std::unique_ptr<Session> m_session;
};

} // namespace quelton
