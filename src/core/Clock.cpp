#include "Clock.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

namespace quelton {

namespace {

std::atomic<Clock *> g_current{nullptr};

class SystemTimer : public ClockTimer
{
public:
    explicit SystemTimer(QObject *parent) : ClockTimer(parent), m_timer(this)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        m_timer.setSingleShot(!repeating);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

std::unique_ptr<ClockTimer> startRepeatingTimer(QObject *context, std::chrono::milliseconds interval,
                                                std::function<void()> onTick)
{
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    QObject::connect(timer.get(), &ClockTimer::timeout, context, std::move(onTick));
    timer->start(interval, true);
    return timer;
}

Clock &Clock::current()
{
    Clock *clock = g_current.load(std::memory_order_acquire);
    return clock ? *clock : system();
}

void Clock::setCurrent(Clock *clock)
{
    g_current.store(clock, std::memory_order_release);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer(QObject *parent)
{
    return std::make_unique<SystemTimer>(parent);
}

class ManualClock::Timer : public ClockTimer
{
public:
    Timer(ManualClock *clock, QObject *parent) : ClockTimer(parent), m_clock(clock)
    {
        m_clock->m_timers.push_back(this);
    }
    ~Timer() override
    {
        if (m_clock)
            std::erase(m_clock->m_timers, this);
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        m_interval = std::max(interval, std::chrono::milliseconds(1));
        m_repeating = repeating;
        m_deadline = m_clock->m_now + m_interval;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    ManualClock *m_clock;
    std::chrono::milliseconds m_interval{0};
    std::chrono::milliseconds m_deadline{0};
    bool m_repeating = false;
    bool m_active = false;
};

ManualClock::ManualClock(QDateTime start) : m_now(start.toMSecsSinceEpoch()) {}

ManualClock::~ManualClock()
{
    for (Timer *timer : m_timers)
        timer->m_clock = nullptr;
}

QDateTime ManualClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_now.count(), Qt::UTC);
}

std::unique_ptr<ClockTimer> ManualClock::createTimer(QObject *parent)
{
    return std::make_unique<Timer>(this, parent);
}

void ManualClock::setNow(const QDateTime &time)
{
    m_now = std::chrono::milliseconds(time.toMSecsSinceEpoch());
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    for (;;) {
        // The earliest due timer fires next; timers may start or stop others.
        Timer *next = nullptr;
        for (Timer *timer : m_timers) {
            if (timer->m_active && timer->m_deadline <= target &&
                (!next || timer->m_deadline < next->m_deadline))
                next = timer;
        }
        if (!next)
            break;
        m_now = next->m_deadline;
        if (next->m_repeating)
            next->m_deadline += next->m_interval;
        else
            next->m_active = false;
        emit next->timeout();
    }
    m_now = target;
}

} // namespace quelton
