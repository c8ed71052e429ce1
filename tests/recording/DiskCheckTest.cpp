// The disk check: a full storage budget rolls the oldest recordings off; only
// a full disk stops recording.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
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
constexpr qint64 GB = 1'000'000'000;

class DiskCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
    }
    void TearDown() override { manager.reset(); }

    // Ten recordings of 0.5 GB each (as the rows say), oldest first.
    QList<RecordingSegment> fillTenHalfGigabyteRows()
    {
        QList<RecordingSegment> rows;
        for (int i = 0; i < 10; ++i) {
            RecordingSegment row = makeRow("1", "video", T0 + 120 * i, T0 + 120 * (i + 1),
                                           QStringLiteral("chunk%1.mp4").arg(i), GB / 2);
            writeChunkFile(row.filePath, 10);
            await(manager->databaseManager()->insertRecording(row));
            rows << row;
        }
        return rows;
    }

    std::unique_ptr<RecordingManager> manager;
};

} // namespace

struct BudgetCase
{
    const char *name;
    qint64 cap;
    int expectedRemaining; // of ten 0.5 GB recordings
};

// Budget = cap − 5 GB. At or under 1 GB left, trimming brings the total to
// 90 % of the cap; above, nothing happens.
TEST_F(DiskCheck, ALowBudgetTrimsTheOldestRecordingsDownToNinetyPercentOfTheCap)
{
    const std::vector<BudgetCase> cases = {
        {"plenty of room", 10 * GB, 10},
        {"exactly 1 GB left (not 'at most 999,999,999')", 6 * GB, 10},
        {"999,999,999 bytes left", 6 * GB - 1, 10},
        {"half a gigabyte left: one goes (target 4.95 GB)", 5 * GB + GB / 2, 9},
        {"over the cap: down to 3.6 GB", 4 * GB, 7},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        QFile::remove(AppPaths::databasePath());
        RecordingSettings settings;
        settings.storageCap = c.cap;
        manager = makeReadyManager(settings);
        manager->setFreeDiskSpaceProbe([] { return 100 * GB; });
        const QList<RecordingSegment> rows = fillTenHalfGigabyteRows();

        QCoro::waitFor(manager->checkDiskSpace());

        const QList<RecordingSegment> left = allRows(*manager);
        EXPECT_EQ(left.size(), c.expectedRemaining);
        EXPECT_FALSE(manager->error().has_value());
        if (!left.isEmpty()) {
            EXPECT_EQ(left.last().id, rows.last().id) << "the newest recordings stay";
        }
    }
}

TEST_F(DiskCheck, AFullDiskStopsRecordingWithTheDiskError)
{
    manager = makeReadyManager();
    manager->setFreeDiskSpaceProbe([] { return GB - 1; });
    LogCapture log;

    QCoro::waitFor(manager->checkDiskSpace());

    ASSERT_TRUE(manager->error().has_value());
    EXPECT_EQ(manager->error()->kind(), RecordingManagerError::Kind::captureError);
    EXPECT_EQ(manager->errorDescription(),
              QStringLiteral("Capture error: Disk space critical. Recording stopped."));
    EXPECT_TRUE(log.contains(QStringLiteral("). Stopping recordings.")));
}

TEST_F(DiskCheck, RoomOnTheDiskAndUnderTheCapDoesNothing)
{
    manager = makeReadyManager();
    manager->setFreeDiskSpaceProbe([] { return GB; });
    fillTenHalfGigabyteRows();
    QCoro::waitFor(manager->checkDiskSpace());
    EXPECT_EQ(allRows(*manager).size(), 10);
    EXPECT_FALSE(manager->error().has_value());
}
