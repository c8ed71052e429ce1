#include "core/SerialQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

using namespace quelton;

TEST(SerialQueue, RunsJobsOneAtATimeInSubmissionOrderOnItsOwnThread)
{
    SerialQueue queue(QStringLiteral("com.quelt.test"));
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            EXPECT_TRUE(queue.isCurrent());
            EXPECT_EQ(QThread::currentThread()->objectName(), QStringLiteral("com.quelt.test"));
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, RunDeliversResultsAndExceptions)
{
    SerialQueue queue(QStringLiteral("com.quelt.test"));
    EXPECT_EQ(test::await(queue.run([] { return 42; })), 42);
    auto failing = queue.run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(test::await(failing), std::runtime_error);
}
