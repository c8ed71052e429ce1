#include "timeline/Throttler.h"

#include "core/Clock.h"

namespace quelton {

Throttler::Throttler(std::chrono::milliseconds minimumDelay, QObject *parent)
    : QObject(parent), m_minimumDelay(minimumDelay), m_timer(Clock::current().createTimer(this))
{
    connect(m_timer.get(), &ClockTimer::timeout, this, &Throttler::runPending);
}

Throttler::~Throttler() = default;

void Throttler::throttle(std::function<void()> action)
{
    m_timer->stop();
    m_pending = std::move(action);
    const QDateTime now = Clock::current().now();
    const bool recent = m_previousRun.isValid() && m_previousRun.msecsTo(now) < m_minimumDelay.count();
    if (recent) {
        m_timer->start(m_minimumDelay, false);
    } else {
        runPending();
    }
}

void Throttler::runPending()
{
    m_timer->stop();
    if (!m_pending) {
        return;
    }
    m_previousRun = Clock::current().now();
    auto action = std::move(m_pending);
    m_pending = {};
    action();
}

} // namespace quelton
