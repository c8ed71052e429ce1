// The transcription job queue runs jobs one after the other, in order, and
// knows which recordings have work queued.
#include "transcription/TranscriptionJobQueue.h"
#include "support/TestSupport.h"

#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quelton;
using namespace quelton::test;

TEST(TranscriptionJobQueue, JobsRunOneAfterAnotherInOrder)
{
    TranscriptionJobQueue queue;
    QStringList events;
    QPromise<void> gate;
    gate.start();
    QFuture<void> gateFuture = gate.future();

    std::function<QCoro::Task<>()> first = [&]() -> QCoro::Task<> {
        events << QStringLiteral("first starts");
        co_await gateFuture;
        events << QStringLiteral("first ends");
    };
    std::function<QCoro::Task<>()> failing = [&]() -> QCoro::Task<> {
        events << QStringLiteral("failing runs");
        throw std::runtime_error("broken chunk");
        co_return;
    };
    std::function<QCoro::Task<>()> third = [&]() -> QCoro::Task<> {
        events << QStringLiteral("third runs");
        co_return;
    };
    QCoro::Task<> a = queue.run(QStringLiteral("A"), first);
    QCoro::Task<> b = queue.run(QStringLiteral("B"), failing);
    QCoro::Task<> c = queue.run(QStringLiteral("A"), third);

    EXPECT_EQ(events, QStringList{QStringLiteral("first starts")});
    EXPECT_TRUE(queue.isPending(QStringLiteral("A")));
    EXPECT_TRUE(queue.isPending(QStringLiteral("B")));
    EXPECT_EQ(queue.pendingCount(), 3);

    gate.finish();
    QCoro::waitFor(std::move(c));
    // A failing job is logged and does not stop the ones after it.
    EXPECT_EQ(events, (QStringList{QStringLiteral("first starts"), QStringLiteral("first ends"),
                                   QStringLiteral("failing runs"), QStringLiteral("third runs")}));
    EXPECT_FALSE(queue.isPending(QStringLiteral("A")));
    EXPECT_FALSE(queue.isPending(QStringLiteral("B")));
    EXPECT_EQ(queue.pendingCount(), 0);
}
