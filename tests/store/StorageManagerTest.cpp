#include "support/StoreTestSupport.h"

#include "store/StorageManager.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using test::await;
using test::makeRecording;
using test::utc;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr qint64 GB = 1'000'000'000LL;

template <typename T> T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

struct StorageManagerTest : testing::Test
{
    test::OpenDatabase store;
    QString recordings = store.folder + QStringLiteral("/recordings");
    RecordingSettings settings;
    std::unique_ptr<StorageManager> storage;

    void SetUp() override
    {
        settings.storageCap = 60 * GB;
        storage = std::make_unique<StorageManager>(recordings, *store.db, settings);
    }

    // One recording per GB size, an hour apart, each with its file.
    QList<RecordingSegment> addRecordings(int count, qint64 size)
    {
        QList<RecordingSegment> added;
        for (int i = 0; i < count; ++i) {
            const RecordingSegment r = makeRecording(utc(0, 0).addSecs(3600 * i), utc(0, 2).addSecs(3600 * i),
                                                     QStringLiteral("video"), size);
            writeFile(recordings + u'/' + r.filePath);
            await(store.db->insertRecording(r));
            added.append(r);
        }
        return added;
    }
};

} // namespace

TEST_F(StorageManagerTest, MakesThePrivateFolderAndNamesChunksInIt)
{
    EXPECT_EQ(test::unixMode(recordings), 0700);
    const QDateTime start(QDate(2025, 3, 3), QTime(14, 5, 9), Qt::UTC);
    EXPECT_EQ(storage->makeChunkFilePath(QStringLiteral("1"), start),
              recordings + QStringLiteral("/chunk_20250303_140509_display1.mp4"));
}

TEST_F(StorageManagerTest, UnderOrAtTheCapNothingIsDeleted)
{
    addRecordings(59, GB);
    CaptureStdout();
    wait(storage->enforceStorageCap());
    EXPECT_EQ(GetCapturedStdout(), "Storage usage: 59.00 GB / 60.00 GB\n");
    addRecordings(1, GB);
    CaptureStdout();
    wait(storage->enforceStorageCap());
    GetCapturedStdout();
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 60 * GB);
}

TEST_F(StorageManagerTest, OverTheCapOldestGoFirstDownToNinetyPercent)
{
    const auto added = addRecordings(35, 2 * GB); // 70 GB
    CaptureStdout();
    wait(storage->enforceStorageCap());
    const std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("Storage cap exceeded: 70.00 GB / 60.00 GB\nCleaning up old recordings...\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Cleanup complete. New storage usage: 54.00 GB\n"), std::string::npos) << printed;
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 54 * GB);
    // The eight oldest went, with their files; the ninth stays.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(QFile::exists(recordings + u'/' + added[i].filePath)) << i;
    EXPECT_TRUE(QFile::exists(recordings + u'/' + added[8].filePath));
    EXPECT_EQ(await(store.db->fetchOldestRecordings(1)).first().id, added[8].id);
}

TEST_F(StorageManagerTest, DeletingFindsBareAndAbsolutePathsInsideTheFolder)
{
    RecordingSegment bare = makeRecording(utc(1, 0), utc(1, 2));
    writeFile(recordings + u'/' + bare.filePath);
    RecordingSegment absolute = makeRecording(utc(2, 0), utc(2, 2));
    absolute.filePath = recordings + QStringLiteral("/absolute.mp4");
    writeFile(absolute.filePath);
    RecordingSegment gone = makeRecording(utc(3, 0), utc(3, 2));
    for (const auto &r : {bare, absolute, gone})
        await(store.db->insertRecording(r));

    CaptureStdout();
    wait(storage->deleteRecording(bare));
    wait(storage->deleteRecording(absolute));
    wait(storage->deleteRecording(gone)); // file already gone: row goes, no line
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed, "Deleted file: " + bare.filePath.toStdString() +
                           "\nDeleted file: " + absolute.filePath.toStdString() + "\n");
    EXPECT_FALSE(QFile::exists(recordings + u'/' + bare.filePath));
    EXPECT_FALSE(QFile::exists(absolute.filePath));
    EXPECT_TRUE(await(store.db->fetchAllRecordingsNewestFirst()).isEmpty());
}

TEST_F(StorageManagerTest, PathsLeadingOutOfTheFolderAreRefusedButTheRowGoes)
{
    const QString outside = test::scratchDir();
    writeFile(outside + QStringLiteral("/precious.txt"));
    QDir().mkpath(recordings + QStringLiteral("/sub"));
    QFile::link(outside, recordings + QStringLiteral("/escape"));
    const QString cases[] = {
        outside + QStringLiteral("/precious.txt"), // absolute, elsewhere
        QStringLiteral("../../") + QFileInfo(outside).fileName() + QStringLiteral("/precious.txt"),
        QStringLiteral("sub/../../recordings/../") + QStringLiteral("x"),
        QStringLiteral("escape/precious.txt"), // through a link out of the folder
        recordings + QStringLiteral("/../") + QStringLiteral("recordings/../x"),
    };
    for (const QString &path : cases) {
        RecordingSegment r = makeRecording(utc(4, 0), utc(4, 2));
        r.filePath = path;
        await(store.db->insertRecording(r));
        wait(storage->deleteRecording(r));
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt"))) << qPrintable(path);
        EXPECT_FALSE(await(store.db->fetchRecording(r.id))) << qPrintable(path);
        EXPECT_FALSE(storage->resolveRecordingFile(path)) << qPrintable(path);
    }
    // The range delete takes the same care.
    RecordingSegment r = makeRecording(utc(5, 0), utc(5, 2));
    r.filePath = outside + QStringLiteral("/precious.txt");
    await(store.db->insertRecording(r));
    EXPECT_EQ(wait(storage->deleteRecordingsInRange(utc(5, 0), utc(5, 1))), 1);
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
}

TEST_F(StorageManagerTest, ARangeDeleteRemovesFilesRowsAndTrimsEvents)
{
    const auto added = addRecordings(3, 10); // 00:00, 01:00, 02:00
    const qint64 spanning =
        await(store.db->insertWindowEvent(QStringLiteral("Span"), std::nullopt, utc(0, 30)));
    await(store.db->closeWindowEvent(spanning, utc(3, 0)));
    const qint64 inside =
        await(store.db->insertWindowEvent(QStringLiteral("Inside"), std::nullopt, utc(1, 10)));
    await(store.db->closeWindowEvent(inside, utc(1, 20)));
    const qint64 meeting = await(store.db->insertMeetingSession(MeetingKind::zoom, QStringLiteral("zoom.us"),
                                                                std::nullopt, utc(1, 30)));
    Q_UNUSED(meeting);
    EXPECT_EQ(wait(storage->deleteRecordingsInRange(utc(1, 0), utc(1, 59))), 1);
    EXPECT_FALSE(QFile::exists(recordings + u'/' + added[1].filePath));
    EXPECT_TRUE(QFile::exists(recordings + u'/' + added[0].filePath));
    const auto events = await(store.db->fetchWindowEventsInRange(utc(0, 0), utc(23, 0)));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].appName, QStringLiteral("Span"));
    const auto meetings = await(store.db->fetchMeetingSessionsInRange(utc(0, 0), utc(23, 0)));
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_EQ(meetings[0].startTime, utc(1, 59)); // an open session is moved to the range end
}

TEST_F(StorageManagerTest, ClearingHistoryEmptiesTheFolderAndTheDatabase)
{
    addRecordings(2, 10);
    QDir().mkpath(recordings + QStringLiteral("/nested/deeper"));
    writeFile(recordings + QStringLiteral("/nested/deeper/f"));
    const QString outside = test::scratchDir();
    writeFile(outside + QStringLiteral("/keep"));
    QFile::link(outside, recordings + QStringLiteral("/link"));
    CaptureStdout();
    wait(storage->clearAllHistory());
    EXPECT_EQ(GetCapturedStdout(), "🗑️ All history (files and database) cleared.\n");
    EXPECT_TRUE(
        QDir(recordings).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo(recordings).isDir());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep"))); // a link is removed, not followed
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 0);

    // With the folder missing only the database is reset.
    QDir(recordings).removeRecursively();
    await(store.db->insertRecording(makeRecording(utc(1, 0), utc(1, 1))));
    CaptureStdout();
    wait(storage->clearAllHistory());
    GetCapturedStdout();
    EXPECT_TRUE(await(store.db->fetchAllRecordingsNewestFirst()).isEmpty());
}

TEST_F(StorageManagerTest, StorageInfoTotals)
{
    StorageInfo empty = wait(storage->getStorageInfo());
    EXPECT_EQ(empty.totalBytes, 0);
    EXPECT_EQ(empty.recordingCount, 0);
    EXPECT_FALSE(empty.oldestRecording);
    EXPECT_FALSE(empty.newestRecording);
    EXPECT_EQ(empty.availableBytes, 60 * GB);
    EXPECT_EQ(empty.usedPercentage, 0);

    addRecordings(2, 35 * GB);
    const StorageInfo over = wait(storage->getStorageInfo());
    EXPECT_EQ(over.recordingCount, 2);
    EXPECT_EQ(over.oldestRecording, utc(0, 0));
    EXPECT_EQ(over.newestRecording, utc(1, 0));
    EXPECT_EQ(over.availableBytes, -10 * GB);
    EXPECT_TRUE(over.formattedAvailable.startsWith(u'-')) << qPrintable(over.formattedAvailable);
    EXPECT_NEAR(over.usedPercentage, 116.67, 0.01);
    EXPECT_EQ(over.formattedCap, QStringLiteral("60.00 GB"));
}
