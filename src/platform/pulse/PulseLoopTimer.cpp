#include "PulseLoopTimer.h"

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace quelton::pulse {

namespace {

// libpulse's "no time": a disabled time event.
constexpr pa_usec_t Disabled = PA_USEC_INVALID;

} // namespace

PulseLoopTimer::PulseLoopTimer(PulseContext &context, std::function<void()> onTimeout)
    : m_context(context), m_onTimeout(std::move(onTimeout))
{
    m_event = pa_context_rttime_new(m_context.get(), Disabled, &PulseLoopTimer::timeoutCallback, this);
}

PulseLoopTimer::~PulseLoopTimer()
{
    if (m_event)
        m_context.loop().api()->time_free(m_event);
}

PulseLoopTimer::Clock PulseLoopTimer::now()
{
    return Clock(pa_rtclock_now());
}

void PulseLoopTimer::startAt(Clock deadline)
{
    if (!m_event)
        return;
    m_active = true;
    pa_context_rttime_restart(m_context.get(), m_event, pa_usec_t(std::max<int64_t>(deadline.count(), 0)));
}

void PulseLoopTimer::stop()
{
    if (!m_event)
        return;
    m_active = false;
    pa_context_rttime_restart(m_context.get(), m_event, Disabled);
}

void PulseLoopTimer::timeoutCallback(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *that = static_cast<PulseLoopTimer *>(self);
    that->m_active = false;
    if (that->m_onTimeout)
        that->m_onTimeout();
}

} // namespace quelton::pulse
