// The storage tab on a real engine and database: the day list, deleting one
// local day (also across a daylight-saving change), pages, clearing history.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "settings/SettingsTexts.h"
#include "settings/SettingsViewModel.h"
#include "settings/StorageTabViewModel.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace quelton;
using namespace quelton::test;

namespace {

double localSeconds(int year, int month, int day, int hour, int minute)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

class StorageTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A zone with daylight-saving changes: 29 March 2026 has 23 hours.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
        manager = makeReadyManager();
        root = std::make_unique<SettingsViewModel>(manager.get(), nullptr);
        tab = std::make_unique<StorageTabViewModel>(manager.get(), root.get());
    }
    void TearDown() override
    {
        tab.reset();
        root.reset();
        manager.reset();
    }

    RecordingSegment insert(double start, double end, const QString &file)
    {
        RecordingSegment row = makeRow(QStringLiteral("1"), QStringLiteral("video"), start, end, file);
        writeChunkFile(file);
        await(manager->databaseManager()->insertRecording(row));
        return row;
    }
    void load() { QCoro::waitFor(tab->loadDayCounts()); }
    bool deleteDay(const RecordingDaySummary &day)
    {
        tab->deleteDay(day);
        return waitUntil([&] { return !tab->isDeletingDay(); });
    }

    std::unique_ptr<RecordingManager> manager;
    std::unique_ptr<SettingsViewModel> root;
    std::unique_ptr<StorageTabViewModel> tab;
};

} // namespace

TEST_F(StorageTab, DeletingADayRemovesExactlyTheRecordingsThatStartOnIt)
{
    // One chunk runs from the evening before into the short day, one starts
    // at its very end (after the clock change), one at the next midnight.
    const RecordingSegment before = insert(localSeconds(2026, 3, 28, 23, 59), localSeconds(2026, 3, 29, 0, 1),
                                           QStringLiteral("before.mp4"));
    insert(localSeconds(2026, 3, 29, 0, 30), localSeconds(2026, 3, 29, 0, 32), QStringLiteral("early.mp4"));
    insert(localSeconds(2026, 3, 29, 23, 30), localSeconds(2026, 3, 29, 23, 32), QStringLiteral("late.mp4"));
    const RecordingSegment after =
        insert(localSeconds(2026, 3, 30, 0, 0), localSeconds(2026, 3, 30, 0, 2), QStringLiteral("after.mp4"));

    load();
    ASSERT_EQ(tab->totalDayCount(), 3);
    ASSERT_EQ(tab->dayCounts().size(), 3);
    const RecordingDaySummary shortDay = tab->dayCounts().at(1); // newest first
    ASSERT_EQ(shortDay.day.date(), QDate(2026, 3, 29));
    ASSERT_EQ(shortDay.count, 2);

    ASSERT_TRUE(deleteDay(shortDay));

    EXPECT_EQ(tab->dayDeleteResultMessage(),
              QStringLiteral("Deleted 2 recordings from ") + settingstexts::dayText(shortDay.day) + u'.');
    QStringList left;
    for (const RecordingSegment &row : allRows(*manager))
        left << row.id;
    EXPECT_EQ(left, (QStringList{before.id, after.id}));
    const QDir folder(AppPaths::recordingsFolder());
    EXPECT_TRUE(folder.exists(QStringLiteral("before.mp4")));
    EXPECT_FALSE(folder.exists(QStringLiteral("early.mp4")));
    EXPECT_FALSE(folder.exists(QStringLiteral("late.mp4")));
    EXPECT_TRUE(folder.exists(QStringLiteral("after.mp4")));
    EXPECT_EQ(tab->totalDayCount(), 2);
    // The figures were reloaded through the root.
    EXPECT_TRUE(waitUntil([&] { return tab->storageInfo() && tab->storageInfo()->recordingCount == 2; }));
}

TEST_F(StorageTab, PagesAndTheStepBackAfterEmptyingTheLastPage)
{
    for (int day = 0; day < 41; ++day) {
        const double start = localSeconds(2026, 1, 1, 12, 0) + day * 86400.0;
        insert(start, start + 60, QStringLiteral("day%1.mp4").arg(day));
    }
    load();
    EXPECT_EQ(tab->dayCounts().size(), 20);
    EXPECT_EQ(tab->pageText(), QStringLiteral("Page 1 of 3"));
    EXPECT_FALSE(tab->canGoToPreviousPage());
    EXPECT_TRUE(tab->canGoToNextPage());

    tab->changeDayPage(-1); // before the first page: nothing
    EXPECT_EQ(tab->dayPage(), 0);
    tab->changeDayPage(+1);
    ASSERT_TRUE(waitUntil([&] { return !tab->isLoadingDays(); }));
    tab->changeDayPage(+1);
    ASSERT_TRUE(waitUntil([&] { return !tab->isLoadingDays(); }));
    EXPECT_EQ(tab->pageText(), QStringLiteral("Page 3 of 3"));
    ASSERT_EQ(tab->dayCounts().size(), 1);
    EXPECT_FALSE(tab->canGoToNextPage());
    tab->changeDayPage(+1); // past the last page: nothing
    EXPECT_EQ(tab->dayPage(), 2);

    ASSERT_TRUE(deleteDay(tab->dayCounts().first()));
    EXPECT_EQ(tab->pageText(), QStringLiteral("Page 2 of 2"));
    EXPECT_EQ(tab->dayCounts().size(), 20);
    EXPECT_EQ(tab->dayDeleteResultMessage().left(20), QStringLiteral("Deleted 1 recording "));
}

TEST_F(StorageTab, ClearingAllHistoryReloadsTheFiguresAndAFailureIsShown)
{
    insert(localSeconds(2026, 2, 1, 10, 0), localSeconds(2026, 2, 1, 10, 2), QStringLiteral("a.mp4"));
    QCoro::waitFor(root->loadStorageInfo());
    ASSERT_TRUE(tab->storageInfo());
    EXPECT_EQ(tab->storageInfo()->recordingCount, 1);
    EXPECT_TRUE(tab->clearConfirmationMessage().contains(tab->storageInfo()->formattedUsed));

    tab->clearAllHistory();
    EXPECT_TRUE(tab->isClearing());
    ASSERT_TRUE(waitUntil([&] { return !tab->isClearing(); }));
    EXPECT_TRUE(tab->clearErrorMessage().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return tab->storageInfo()->recordingCount == 0; }));

    // A recordings "folder" that is a file cannot be emptied: the failure is
    // shown, the button comes back and the figures are read again.
    insert(localSeconds(2026, 2, 2, 10, 0), localSeconds(2026, 2, 2, 10, 2), QStringLiteral("b.mp4"));
    const QString recordings = AppPaths::recordingsFolder();
    QDir(recordings).removeRecursively();
    QFile blocker(recordings);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tab->clearAllHistory();
    ASSERT_TRUE(waitUntil([&] { return !tab->isClearing(); }));
    EXPECT_TRUE(tab->clearErrorMessage().startsWith(QStringLiteral("Failed to clear history: ")));
    EXPECT_TRUE(waitUntil([&] { return tab->storageInfo()->recordingCount == 1; }));
    QFile::remove(recordings);
}

TEST_F(StorageTab, StorageFiguresSurviveATabSwitchAndAbsentFiguresSayAll)
{
    EXPECT_FALSE(tab->storageInfo());
    EXPECT_TRUE(tab->clearConfirmationMessage().contains(QStringLiteral("free up all space")));
    QCoro::waitFor(root->loadStorageInfo());
    tab = std::make_unique<StorageTabViewModel>(manager.get(), root.get()); // switched away and back
    EXPECT_TRUE(tab->storageInfo());
    EXPECT_EQ(tab->dayPage(), 0);
    EXPECT_TRUE(tab->dayDeleteResultMessage().isEmpty());
}
