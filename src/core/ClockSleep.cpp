#include "ClockSleep.h"

#include "core/Clock.h"

#include <QCoro/QCoroSignal>

namespace quelton {

QCoro::Task<> clockSleep(std::chrono::milliseconds duration)
{
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    timer->start(duration, false);
    co_await qCoro(timer.get(), &ClockTimer::timeout);
}

} // namespace quelton
