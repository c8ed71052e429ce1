#include "core/Clock.h"

#include <gtest/gtest.h>

using namespace quelton;
using namespace std::chrono_literals;

TEST(ManualClock, FiresRepeatingAndSingleShotTimersInTimeOrder)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    auto every2s = clock.createTimer();
    auto once3s = clock.createTimer();
    std::vector<std::pair<QString, qint64>> fired;
    QObject::connect(every2s.get(), &ClockTimer::timeout,
                     [&] { fired.emplace_back("repeat", start.msecsTo(clock.now())); });
    QObject::connect(once3s.get(), &ClockTimer::timeout,
                     [&] { fired.emplace_back("once", start.msecsTo(clock.now())); });
    every2s->start(2s);
    once3s->start(3s, false);

    clock.advance(7s);

    const std::vector<std::pair<QString, qint64>> expected{
        {"repeat", 2000}, {"once", 3000}, {"repeat", 4000}, {"repeat", 6000}};
    EXPECT_EQ(fired, expected);
    EXPECT_FALSE(once3s->isActive());
    EXPECT_EQ(start.msecsTo(clock.now()), 7000);
}

TEST(ManualClock, TimerStoppedInsideAnotherTimersCallbackDoesNotFire)
{
    ManualClock clock;
    auto first = clock.createTimer();
    auto second = clock.createTimer();
    int secondFired = 0;
    QObject::connect(first.get(), &ClockTimer::timeout, [&] { second->stop(); });
    QObject::connect(second.get(), &ClockTimer::timeout, [&] { ++secondFired; });
    first->start(1s, false);
    second->start(2s, false);
    clock.advance(5s);
    EXPECT_EQ(secondFired, 0);
}

TEST(Clock, CurrentIsReplaceableForTests)
{
    ManualClock manual(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    Clock::setCurrent(&manual);
    EXPECT_DOUBLE_EQ(Clock::current().nowSeconds(), 1000.0);
    Clock::setCurrent(nullptr);
    EXPECT_GT(Clock::current().nowSeconds(), 1.7e9);
}
