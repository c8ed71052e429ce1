#pragma once

#include "PulseContext.h"

#include <chrono>
#include <functional>

namespace quelton::pulse {

// A timer on a PulseAudio loop (RAII over pa_time_event: freed on
// destruction), on the monotonic clock of now().
//
// Threads: construct and destroy with the loop locked (or on the loop
// thread); start/stop likewise. The handler runs on the loop thread; it may
// start the timer again.
class PulseLoopTimer
{
public:
    using Clock = std::chrono::microseconds;

    PulseLoopTimer(PulseContext &context, std::function<void()> onTimeout);
    ~PulseLoopTimer();
    PulseLoopTimer(const PulseLoopTimer &) = delete;
    PulseLoopTimer &operator=(const PulseLoopTimer &) = delete;

    // The loop's monotonic clock.
    static Clock now();
    // Fires once at `deadline` (a time of now()); replaces an earlier start.
    void startAt(Clock deadline);
    void stop();
    bool isActive() const { return m_active; }

private:
    static void timeoutCallback(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);

    PulseContext &m_context;
    std::function<void()> m_onTimeout;
    pa_time_event *m_event = nullptr;
    bool m_active = false;
};

} // namespace quelton::pulse
