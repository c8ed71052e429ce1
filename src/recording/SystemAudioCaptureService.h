#pragma once

#include "CaptureError.h"
#include "SystemAudioCapture.h"
#include "SystemAudioCaptureDelegate.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace quelton {

// Captures what the other applications play, without Quelton's own sound, as
// one 48 kHz stereo stream of 32-bit floats, and hands it to its delegate.
//
// How: while Quelton itself plays nothing, PulseAudio records the default
// output's monitor continuously (following default-output changes) and the
// monitor of any other output while another application's stream plays on
// it; the monitors of the other outputs stand by unmixed, so a stream moved
// there is heard from the output's first render (an idle output still in the
// long render block it uses while nobody listens is restarted once, so it
// renders in our short blocks at once). A new stream is therefore heard from
// its first buffer. While Quelton's own playback runs (a sink-input whose
// application.process.id is this process), each other application's stream
// is recorded on its own instead (a monitor stream of that sink-input), so
// our sound stays out; switching between the two starts the new streams first
// and retires the old ones when the new ones deliver, trimming the overlap.
// The outputs deliver in 80-ms blocks. A mixer on the PulseAudio loop sums
// the streams on a clock of its own (230 ms behind real time) and emits what
// is due, silence included, right after a mixed stream delivers (or from a
// timer when none does), so the writer's sample-count clock keeps wall time.
// Only when the server cannot record single streams does it fall back to the
// default output's monitor alone, our own sound included (or when the
// environment variable QUELTON_SYSTEM_AUDIO_FALLBACK=1 forces it, for tests).
//
// The owner makes a new service for every audio recording.
//
// Threads: construct, start, stop, setDelegate and destroy on the GUI thread.
// Capture and mixing run on the PulseAudio loop thread ("quelt.sysaudio");
// each buffer reaches the delegate on the GUI thread in a queued call of its
// own, and a stream failure (the sound server went away) once through
// handleSystemAudioError. Calls queued before the service is destroyed are
// dropped with it.
class SystemAudioCaptureService : public QObject, public SystemAudioCapture
{
    Q_OBJECT
public:
    explicit SystemAudioCaptureService(QObject *parent = nullptr);
    ~SystemAudioCaptureService() override;

    void setDelegate(SystemAudioCaptureDelegate *delegate) override;

    // Connects to PulseAudio and starts capturing. Throws CaptureError
    // (audioServerUnavailable) when there is no server.
    void startCapture() override;
    // Never fails; safe on a service that never started.
    void stopCapture() override;

    bool isCapturing() const { return m_session != nullptr; }
    // True while recording the default output's monitor instead of the
    // applications one by one.
    bool usesFallback() const override { return m_usesFallback.load(); }
    // Other applications' streams being recorded now.
    int capturedStreamCount() const { return m_capturedStreams.load(); }

private:
    class Session;
    void post(const AudioSampleBuffer &buffer);
    void postError(const CaptureError &error);

    SystemAudioCaptureDelegate *m_delegate = nullptr; // GUI thread only
    std::unique_ptr<Session> m_session;
    std::atomic<bool> m_usesFallback{false};
    std::atomic<int> m_capturedStreams{0};
};

} // namespace quelton
