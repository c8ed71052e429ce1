// The PulseAudio layer under the system-audio capture, against a private
// server: the outputs and streams it follows, and the loop timer.
#include "platform/pulse/PulseSinkWatcher.h"
#include "PrivateSession.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseLoopTimer.h"
#include "platform/pulse/PulseMainloop.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

using namespace quelton;
using namespace std::chrono_literals;

namespace {

class PulseSinkWatcherTest : public ::testing::Test
{
protected:
    // What the watcher holds now, read with the loop locked.
    template <typename F> auto read(F &&get)
    {
        pulse::PulseLocker lock(loop);
        return get(*watcher);
    }
    std::optional<uint32_t> sinkNamed(const QString &name)
    {
        return read([&](const pulse::PulseSinkWatcher &w) -> std::optional<uint32_t> {
            for (const pulse::PulseSink &sink : w.sinks()) {
                if (sink.name == name)
                    return sink.index;
            }
            return std::nullopt;
        });
    }
    // The sink of the only sink-input, if there is one.
    std::optional<uint32_t> playingOn()
    {
        return read([](const pulse::PulseSinkWatcher &w) -> std::optional<uint32_t> {
            if (w.sinkInputs().size() != 1)
                return std::nullopt;
            return w.sinkInputs().begin()->second.sink;
        });
    }

    test::PrivatePulse pulse;
    pulse::PulseMainloop loop{"test.pulse"};
    pulse::PulseContext context{loop, QStringLiteral("Quelton test")};
    std::atomic<int> changes{0};
    std::unique_ptr<pulse::PulseSinkWatcher> watcher =
        std::make_unique<pulse::PulseSinkWatcher>(context, [this] { ++changes; });
};

// Outputs that come and go, the default output, and a stream that starts,
// moves to another output and ends: each is seen, and the owner is told.
TEST_F(PulseSinkWatcherTest, FollowsOutputsTheDefaultAndStreamsThatMove)
{
    ASSERT_TRUE(sinkNamed(QStringLiteral("sysout")));
    EXPECT_EQ(read([](const auto &w) { return w.defaultSink(); }), sinkNamed(QStringLiteral("sysout")));

    const QString module = pulse
                               .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=second")})
                               .trimmed();
    ASSERT_TRUE(test::waitUntil([&] { return sinkNamed(QStringLiteral("second")).has_value(); }, 5s));
    const uint32_t second = *sinkNamed(QStringLiteral("second"));
    pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("second")});
    EXPECT_TRUE(test::waitUntil(
        [&] { return read([](const auto &w) { return w.defaultSink(); }) == std::optional(second); }, 5s));

    QProcess player;
    player.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=sysout"), test::makeTone(test::scratchDir(), 440, 3.0)});
    ASSERT_TRUE(test::waitUntil([&] { return playingOn() == sinkNamed(QStringLiteral("sysout")); }, 5s));
    const QString input =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .section(QLatin1Char('\t'), 0, 0);
    const int before = changes.load();
    pulse.pactl({QStringLiteral("move-sink-input"), input, QStringLiteral("second")});
    EXPECT_TRUE(test::waitUntil([&] { return playingOn() == std::optional(second); }, 5s));
    EXPECT_GT(changes.load(), before);
    player.kill();
    player.waitForFinished();
    EXPECT_TRUE(
        test::waitUntil([&] { return read([](const auto &w) { return w.sinkInputs().empty(); }); }, 5s));

    pulse.pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(test::waitUntil([&] { return !sinkNamed(QStringLiteral("second")).has_value(); }, 5s));
    watcher.reset(); // with queries possibly still on their way
}

TEST_F(PulseSinkWatcherTest, AnswersWhetherAStreamStillExists)
{
    QProcess player;
    player.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=sysout"), test::makeTone(test::scratchDir(), 440, 3.0)});
    ASSERT_TRUE(test::waitUntil([&] { return playingOn().has_value(); }, 5s));
    const uint32_t playing = read([](const auto &w) { return w.sinkInputs().begin()->first; });

    std::atomic<int> answers{0}, exists{0};
    {
        pulse::PulseLocker lock(loop);
        for (const uint32_t index : {playing, playing + 1000}) {
            watcher->checkSinkInputExists(index, [&, index](bool answer) {
                ++answers;
                exists += answer && index == playing ? 1 : answer ? 100 : 0;
            });
        }
    }
    EXPECT_TRUE(test::waitUntil([&] { return answers.load() == 2; }, 5s));
    EXPECT_EQ(exists.load(), 1); // the playing one exists, the other does not
    player.kill();
    player.waitForFinished();
}

TEST_F(PulseSinkWatcherTest, LoopTimerFiresOnceAtItsDeadlineAndNotWhenStopped)
{
    std::atomic<int> fired{0};
    std::atomic<int64_t> firedAt{0};
    std::optional<pulse::PulseLoopTimer> timer;
    pulse::PulseLoopTimer::Clock deadline{};
    {
        pulse::PulseLocker lock(loop);
        timer.emplace(context, [&] {
            ++fired;
            firedAt = pulse::PulseLoopTimer::now().count();
        });
        deadline = pulse::PulseLoopTimer::now() + 100ms;
        timer->startAt(pulse::PulseLoopTimer::now() + 20ms);
        timer->startAt(deadline); // replaces the earlier start
    }
    ASSERT_TRUE(test::waitUntil([&] { return fired.load() > 0; }, 5s));
    EXPECT_GE(firedAt.load(), deadline.count());
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(fired.load(), 1);
    {
        pulse::PulseLocker lock(loop);
        timer->startAt(pulse::PulseLoopTimer::now() + 50ms);
        timer->stop();
    }
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(fired.load(), 1);
    pulse::PulseLocker lock(loop);
    timer.reset();
}

} // namespace
