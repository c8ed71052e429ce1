#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quelton {

// A timer created by a Clock. Single-shot or repeating; emits `timeout` on the
// thread that created it. Threads: use from the creating thread only.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ClockTimer() override = default;

    virtual void start(std::chrono::milliseconds interval, bool repeating = true) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();
};

// The source of "now" and of every timer, so tests can run minutes of
// recording time in milliseconds. `Clock::current()` is the system clock
// unless a test installed another one.
//
// Threads: now() may be called from any thread; timers are created and used
// on the thread that owns them. setCurrent() only before the clock is used.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Seconds since 1970 (the form times take in the database).
    double nowSeconds() const { return now().toMSecsSinceEpoch() / 1000.0; }
    // A stopped timer; the caller owns it (or gives it a parent).
    virtual std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) = 0;

    static Clock &current();
    // Installs `clock` as the process clock; nullptr restores the system clock.
    static void setCurrent(Clock *clock);
    static Clock &system();
};

// A repeating timer of the current Clock, started, whose ticks run `onTick`
// in `context` (so they end with it). GUI thread.
std::unique_ptr<ClockTimer> startRepeatingTimer(QObject *context, std::chrono::milliseconds interval,
                                                std::function<void()> onTick);

// The wall clock with QTimer-driven timers.
class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) override;
};

// A clock that only moves when told to; its timers fire, in time order, as
// `advance` passes their deadlines. For tests. Threads: the creating thread.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) override;

    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &time);

private:
    class Timer;
    friend class Timer;

    std::chrono::milliseconds m_now;
    std::vector<Timer *> m_timers;
};

} // namespace quelton
