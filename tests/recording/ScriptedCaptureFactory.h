#pragma once

#include "recording/CaptureError.h"
#include "recording/CaptureFactory.h"
#include "recording/MicCapture.h"
#include "recording/ScreenCapture.h"
#include "recording/SystemAudioCapture.h"

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quelton::test {

// A screen capture without an X server: a thread paced at the frame rate
// hands coloured pictures of the capture size to the delegate, the way the
// desktop's capture does (capture thread, monotonic presentation times).
class ScriptedScreenCapture : public ScreenCapture
{
public:
    ScriptedScreenCapture(const DisplayInfo &display, const RecordingSettings &settings,
                          std::optional<CaptureError> startError);
    ~ScriptedScreenCapture() override;

    void setDelegate(ScreenCaptureDelegate *delegate) override;
    void startCapture() override;
    void stopCapture() override;

    int framesDelivered() const { return m_framesDelivered.load(); }
    // GUI thread: the capture stops by itself, as a lost display does.
    void failWith(const CaptureError &error);

private:
    void run();

    const DisplayInfo m_display;
    const QSize m_size;
    const int m_frameRate;
    const std::optional<CaptureError> m_startError;
    std::mutex m_delegateMutex; // guards m_delegate; held while it is called
    ScreenCaptureDelegate *m_delegate = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_framesDelivered{0};
    std::thread m_thread;
};

// A microphone without a sound server: a thread delivers 20 ms blocks of a
// 48 kHz stereo tone in real time.
class ScriptedMicCapture : public MicCapture
{
public:
    ~ScriptedMicCapture() override;

    void setDelegate(MicCaptureDelegate *delegate) override;
    void startCapture() override;
    void stopCapture() override;

    int buffersDelivered() const { return m_buffersDelivered.load(); }

private:
    void run();

    std::mutex m_delegateMutex;
    MicCaptureDelegate *m_delegate = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_buffersDelivered{0};
    std::thread m_thread;
};

// What other applications play, without a sound server: a GUI-thread timer
// delivers 40 ms blocks of a tone.
class ScriptedSystemAudioCapture : public SystemAudioCapture
{
public:
    ScriptedSystemAudioCapture();

    void setDelegate(SystemAudioCaptureDelegate *delegate) override;
    void startCapture() override;
    void stopCapture() override;
    bool usesFallback() const override { return false; }

    int buffersDelivered() const { return m_buffersDelivered; }

private:
    SystemAudioCaptureDelegate *m_delegate = nullptr;
    std::unique_ptr<QTimer> m_timer;
    int m_buffersDelivered = 0;
};

// Captures for an engine test: one display of 320x180, a microphone and the
// system audio, all scripted; the chunk writers are the real ones. The probes'
// answers can be changed while the engine runs.
class ScriptedCaptureFactory : public CaptureFactory
{
public:
    QList<DisplayInfo> availableDisplays() override;
    bool screenCaptureAvailable() override { return screenAvailable.load(); }
    bool microphoneAvailable() override { return micAvailable.load(); }

    std::unique_ptr<ScreenCapture> makeScreenCapture(const DisplayInfo &display,
                                                     const RecordingSettings &settings) override;
    std::unique_ptr<MicCapture> makeMicCapture() override;
    std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture() override;

    // The last captures made (owned by the engine; valid while it keeps them).
    ScriptedScreenCapture *screen = nullptr;
    ScriptedMicCapture *mic = nullptr;
    ScriptedSystemAudioCapture *systemAudio = nullptr;

    std::atomic<bool> screenAvailable{true};
    std::atomic<bool> micAvailable{true};
    // When set, the next screen capture fails to start with it.
    std::optional<CaptureError> screenStartError;
};

} // namespace quelton::test
