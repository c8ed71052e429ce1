// Clearing the history and deleting a time range: rows, files, the search
// cache and the stop notification.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "core/Events.h"
#include "index/EmbeddingService.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

constexpr double T0 = 1'700'000'000;

CachedSemanticSegment cacheEntry(qint64 id, const QString &recordingID)
{
    CachedSemanticSegment entry;
    entry.id = id;
    entry.recordingID = recordingID;
    entry.vector = {1.0, 0.0};
    entry.sourceType = QStringLiteral("audio");
    return entry;
}

class History : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
        manager = makeReadyManager();
    }
    void TearDown() override { manager.reset(); }

    std::unique_ptr<RecordingManager> manager;
};

} // namespace

TEST_F(History, ClearingRemovesEveryRowFileAndCachedSegment)
{
    const RecordingSegment row = makeRow("1", "video", T0, T0 + 120, "a.mp4");
    const QString file = writeChunkFile(row.filePath);
    await(manager->databaseManager()->insertRecording(row));
    manager->embeddingService()->appendCachedSegments({cacheEntry(1, row.id)});
    NotificationCounter stops(events::RecordingDidStop);
    LogCapture log;

    QCoro::waitFor(manager->clearHistory());

    EXPECT_TRUE(allRows(*manager).isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    // Search must not lead to recordings that are gone.
    EXPECT_TRUE(manager->embeddingService()->cachedSegments().empty());
    EXPECT_EQ(stops.count(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("[clear-history] Stopping")));
    EXPECT_FALSE(log.contains(QStringLiteral("[clear-history] Cancelling")));
    EXPECT_TRUE(log.contains(QStringLiteral("[clear-history] All recordings stopped. Clearing storage...")));
}

TEST_F(History, DeletingARangeRemovesOnlyItsRowsAndCacheEntriesInOrder)
{
    const RecordingSegment inside = makeRow("1", "video", T0, T0 + 120, "in.mp4");
    const RecordingSegment outside = makeRow("1", "video", T0 + 86400, T0 + 86520, "out.mp4");
    writeChunkFile(inside.filePath);
    const QString outsideFile = writeChunkFile(outside.filePath);
    await(manager->databaseManager()->insertRecording(inside));
    await(manager->databaseManager()->insertRecording(outside));
    manager->embeddingService()->appendCachedSegments(
        {cacheEntry(1, outside.id), cacheEntry(2, inside.id), cacheEntry(3, outside.id)});
    NotificationCounter stops(events::RecordingDidStop);

    const int deleted =
        QCoro::waitFor(manager->deleteRecordings(QDateTime::fromSecsSinceEpoch(qint64(T0) - 10, Qt::UTC),
                                                 QDateTime::fromSecsSinceEpoch(qint64(T0) + 200, Qt::UTC)));

    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(allRows(*manager).size(), 1);
    EXPECT_EQ(allRows(*manager).first().id, outside.id);
    EXPECT_TRUE(QFile::exists(outsideFile));
    const auto cache = manager->embeddingService()->cachedSegments();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[0].id, 1);
    EXPECT_EQ(cache[1].id, 3);
    EXPECT_EQ(stops.count(), 1);
}

TEST_F(History, DeletingAnEmptyRangeStillNotifies)
{
    manager->embeddingService()->appendCachedSegments({cacheEntry(7, QStringLiteral("X"))});
    NotificationCounter stops(events::RecordingDidStop);
    const int deleted =
        QCoro::waitFor(manager->deleteRecordings(QDateTime::fromSecsSinceEpoch(qint64(T0), Qt::UTC),
                                                 QDateTime::fromSecsSinceEpoch(qint64(T0) + 10, Qt::UTC)));
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(manager->embeddingService()->cachedSegments().size(), 1u);
    EXPECT_EQ(stops.count(), 1);
}
