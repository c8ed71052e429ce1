#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quelton {

class ClockTimer;

// Runs the newest of a burst of actions: each throttle() cancels the action
// still pending, then runs the new one at once when the previous run lies at
// least `minimumDelay` in the past, else after `minimumDelay`. An action
// replaced before it ran never runs. Timers and "now" come from Clock.
//
// Threads: GUI thread only.
class Throttler : public QObject
{
    Q_OBJECT
public:
    explicit Throttler(std::chrono::milliseconds minimumDelay, QObject *parent = nullptr);
    ~Throttler() override;

    void throttle(std::function<void()> action);

private:
    void runPending();

    std::chrono::milliseconds m_minimumDelay;
    QDateTime m_previousRun; // null: the distant past
    std::function<void()> m_pending;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace quelton
