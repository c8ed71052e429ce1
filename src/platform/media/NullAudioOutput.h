#pragma once

#include "platform/media/AudioOutput.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quelton {

// A silent audio output whose clock is the steady clock: it renders in 10 ms
// steps at real-time pace (or `speed` times faster) on a thread of its own.
// It can keep what it rendered, so tests can listen to playback.
//
// Threads: as AudioOutput. captured() from any thread; m_mutex guards the
// captured runs and the start/stop hand-shake.
class NullAudioOutput : public AudioOutput
{
public:
    explicit NullAudioOutput(double speed = 1.0);
    ~NullAudioOutput() override;

    bool start(AudioRenderSource *source) override;
    void stop() override;
    int64_t playedFrames() const override;

    // Keep every rendered sample: one run (interleaved stereo) per start().
    void setCaptureEnabled(bool enabled);
    QList<std::vector<float>> captured() const;
    void clearCaptured();

private:
    void run(AudioRenderSource *source);

    const double m_speed;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    bool m_capture = false;
    QList<std::vector<float>> m_runs;
    std::atomic<int64_t> m_rendered{0};
    std::atomic<int64_t> m_startNs{0}; // steady-clock start of the current run
    std::atomic<bool> m_running{false};
    std::atomic<int64_t> m_playedAtStop{0};
};

} // namespace quelton
