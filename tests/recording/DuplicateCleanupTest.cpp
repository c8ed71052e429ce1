// The start-up clean-up of duplicate recording rows, on a real database.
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

constexpr double T0 = 1'700'000'000; // 10:00:00 of some day

class DuplicateCleanup : public ::testing::Test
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

    void insert(const RecordingSegment &row) { await(manager->databaseManager()->insertRecording(row)); }
    QStringList remainingIDs()
    {
        QStringList ids;
        for (const RecordingSegment &row : allRows(*manager))
            ids << row.id;
        return ids;
    }

    std::unique_ptr<RecordingManager> manager;
};

struct CleanupCase
{
    const char *name;
    std::vector<RecordingSegment> rows; // inserted in this order
    std::vector<int> expectedGone;      // indexes into rows; -1: either one of two identical rows
};

} // namespace

TEST_F(DuplicateCleanup, RemovesRowsInsideAnEarlierLongerRowOfTheSameSource)
{
    const std::vector<CleanupCase> cases = {
        {"identical spans: one goes",
         {makeRow("1", "video", T0, T0 + 120, "a.mp4"), makeRow("1", "video", T0, T0 + 120, "b.mp4")},
         {-1}},
        {"nearly the same start, shorter: the shorter goes",
         {makeRow("1", "video", T0, T0 + 120, "a.mp4"), makeRow("1", "video", T0 + 0.1, T0 + 60, "b.mp4")},
         {1}},
        {"inside a longer row a minute later",
         {makeRow("1", "video", T0, T0 + 120, "a.mp4"), makeRow("1", "video", T0 + 60, T0 + 90, "b.mp4")},
         {1}},
        {"back to back: none",
         {makeRow("1", "video", T0, T0 + 120, "a.mp4"), makeRow("1", "video", T0 + 120, T0 + 240, "b.mp4")},
         {}},
        {"microphone and system audio never compared",
         {makeRow("microphone", "audio", T0, T0 + 120, "m.m4a"),
          makeRow("system_audio", "audio", T0, T0 + 120, "s.m4a")},
         {}},
        {"media type case folds into one group",
         {makeRow("1", "video", T0, T0 + 120, "a.mp4"), makeRow("1", "Video", T0, T0 + 120, "b.mp4")},
         {-1}},
        {"display id case keeps groups apart",
         {makeRow("A", "video", T0, T0 + 120, "a.mp4"), makeRow("a", "video", T0, T0 + 120, "b.mp4")},
         {}},
    };
    for (const CleanupCase &c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        QFile::remove(AppPaths::databasePath());
        manager = makeReadyManager();
        for (const RecordingSegment &row : c.rows) {
            writeChunkFile(row.filePath);
            insert(row);
        }
        QCoro::waitFor(manager->cleanupDuplicateRecordings());
        const QStringList ids = remainingIDs();
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // A row stays exactly when its file stays.
            EXPECT_EQ(ids.contains(c.rows[i].id),
                      QFile::exists(QDir(AppPaths::recordingsFolder()).filePath(c.rows[i].filePath)));
        }
        if (c.expectedGone == std::vector<int>{-1}) {
            EXPECT_EQ(ids.size(), 1); // the first in fetched order stays
            continue;
        }
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const bool gone =
                std::find(c.expectedGone.begin(), c.expectedGone.end(), int(i)) != c.expectedGone.end();
            EXPECT_EQ(ids.contains(c.rows[i].id), !gone) << "row " << i;
            EXPECT_EQ(QFile::exists(QDir(AppPaths::recordingsFolder()).filePath(c.rows[i].filePath)), !gone)
                << "file of row " << i;
        }
    }
}

TEST_F(DuplicateCleanup, ReportsScannedAndRemovedCounts)
{
    LogCapture log;
    insert(makeRow("1", "video", T0, T0 + 120, "a.mp4"));
    insert(makeRow("1", "video", T0, T0 + 120, "b.mp4"));
    insert(makeRow("microphone", "audio", T0, T0 + 120, "m.m4a"));
    QCoro::waitFor(manager->cleanupDuplicateRecordings());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "🧹 Startup cleanup: scanned=3, removed=1 (video=1, audio=0 (mic=0, system=0, other=0))")));
}

TEST_F(DuplicateCleanup, AnEmptyTableOnlySaysSo)
{
    LogCapture log;
    QCoro::waitFor(manager->cleanupDuplicateRecordings());
    EXPECT_TRUE(log.contains(QStringLiteral("🧹 Startup cleanup: no recordings to scan")));
}

// Two rows that name one file: removing the duplicate row must not take the
// file from the row that stays.
TEST_F(DuplicateCleanup, KeepsAFileThatAnotherRowStillNames)
{
    const RecordingSegment kept = makeRow("1", "video", T0, T0 + 120, "shared.mp4");
    const RecordingSegment duplicate = makeRow("1", "video", T0, T0 + 60, "shared.mp4");
    const QString path = writeChunkFile(QStringLiteral("shared.mp4"));
    insert(kept);
    insert(duplicate);

    QCoro::waitFor(manager->cleanupDuplicateRecordings());

    EXPECT_EQ(remainingIDs(), QStringList{kept.id});
    EXPECT_TRUE(QFile::exists(path));
}

// Two duplicates that share a file of their own: the file goes with the last
// row that names it.
TEST_F(DuplicateCleanup, RemovesASharedFileWithItsLastRow)
{
    const RecordingSegment kept = makeRow("1", "video", T0, T0 + 120, "kept.mp4");
    const RecordingSegment first = makeRow("1", "video", T0 + 10, T0 + 20, "dup.mp4");
    const RecordingSegment second = makeRow("1", "video", T0 + 30, T0 + 40, "dup.mp4");
    writeChunkFile(QStringLiteral("kept.mp4"));
    const QString dup = writeChunkFile(QStringLiteral("dup.mp4"));
    insert(kept);
    insert(first);
    insert(second);

    QCoro::waitFor(manager->cleanupDuplicateRecordings());

    EXPECT_EQ(remainingIDs(), QStringList{kept.id});
    EXPECT_FALSE(QFile::exists(dup));
}
