#include "support/StoreTestSupport.h"

#include "store/DatabaseError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quelton;
using test::await;
using test::makeRecording;
using test::utc;

namespace {

QStringList ids(const QList<RecordingSegment> &recordings)
{
    QStringList result;
    for (const RecordingSegment &r : recordings)
        result.append(r.filePath);
    return result;
}

} // namespace

TEST(RecordingQueries, InsertedRecordingReadsBackEqual)
{
    test::OpenDatabase store;
    RecordingSegment r = makeRecording(utc(8, 0), utc(8, 2));
    r.startTime = r.startTime.addMSecs(125); // fractions of a second survive
    await(store.db->insertRecording(r));
    EXPECT_EQ(await(store.db->fetchRecording(r.id)), r);
    EXPECT_FALSE(await(store.db->fetchRecording(QStringLiteral("nope"))));
    // The same id twice breaks the primary key.
    try {
        await(store.db->insertRecording(r));
        FAIL() << "duplicate accepted";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::executeFailed);
        EXPECT_TRUE(error.payload().contains(QLatin1String("UNIQUE"))) << qPrintable(error.payload());
    }
}

TEST(RecordingQueries, RangeTakesEveryOverlapWithEndsIncluded)
{
    test::OpenDatabase store;
    const QDateTime start = utc(10, 0);
    const QDateTime end = utc(11, 0);
    const struct
    {
        const char *name;
        QDateTime from, to;
        bool inRange;
    } cases[] = {
        {"spans", utc(9, 0), utc(12, 0), true},
        {"endsAtStart", utc(9, 50), start, true},
        {"beginsAtEnd", end, utc(11, 5), true},
        {"inside", utc(10, 10), utc(10, 12), true},
        {"endsJustBefore", utc(9, 50), start.addMSecs(-1), false},
        {"beginsAfter", end.addSecs(1), utc(11, 5), false},
    };
    for (const auto &c : cases)
        await(store.db->insertRecording(
            makeRecording(c.from, c.to, QStringLiteral("video"), 1, QLatin1String(c.name))));
    await(store.db->insertRecording(
        makeRecording(utc(10, 30), utc(10, 32), QStringLiteral("audio"), 1, QStringLiteral("audio"))));
    EXPECT_EQ(ids(await(store.db->fetchRecordingsInRange(start, end))),
              (QStringList{"spans", "endsAtStart", "inside", "audio", "beginsAtEnd"}));
    EXPECT_EQ(await(store.db->deleteRecordingsInRange(start, end)), 5);
    EXPECT_EQ(ids(await(store.db->fetchAllRecordingsNewestFirst())),
              (QStringList{"beginsAfter", "endsJustBefore"}));
    EXPECT_EQ(await(store.db->deleteRecordingsInRange(start, end)), 0);
}

TEST(RecordingQueries, VideoAtIgnoresAudioAndIncludesTheEnds)
{
    test::OpenDatabase store;
    RecordingSegment audio = makeRecording(utc(8, 0), utc(8, 2), QStringLiteral("audio"));
    audio.mediaType = QStringLiteral("System_AUDIO"); // LIKE ignores ASCII case
    await(store.db->insertRecording(audio));
    EXPECT_FALSE(await(store.db->fetchVideoRecordingAt(utc(8, 1))));
    const RecordingSegment video = makeRecording(utc(8, 0), utc(8, 2));
    await(store.db->insertRecording(video));
    EXPECT_EQ(await(store.db->fetchVideoRecordingAt(utc(8, 0)))->id, video.id);
    EXPECT_EQ(await(store.db->fetchVideoRecordingAt(utc(8, 2)))->id, video.id);
    EXPECT_FALSE(await(store.db->fetchVideoRecordingAt(utc(8, 2, 1))));
}

TEST(RecordingQueries, EmptyTableAnswers)
{
    test::OpenDatabase store;
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 0);
    EXPECT_FALSE(await(store.db->fetchEarliestRecordingStart()));
    EXPECT_FALSE(await(store.db->fetchLatestRecordingStart()));
    EXPECT_TRUE(await(store.db->fetchAllRecordingStartTimes()).isEmpty());
    EXPECT_TRUE(await(store.db->fetchOldestRecordings(10)).isEmpty());
    EXPECT_TRUE(await(store.db->fetchRecordingDaySummaries(0, 20)).isEmpty());
    EXPECT_EQ(await(store.db->countRecordingDays()), 0);
    EXPECT_TRUE(await(store.db->fetchTranscribedRecordingIDs()).isEmpty());
    await(store.db->deleteRecording(QStringLiteral("missing"))); // no failure
}

TEST(RecordingQueries, StartTimesSizesAndOrder)
{
    test::OpenDatabase store;
    await(store.db->insertRecording(makeRecording(utc(8, 0), utc(8, 2), QStringLiteral("video"), 300)));
    await(store.db->insertRecording(makeRecording(utc(7, 0), utc(9, 0), QStringLiteral("audio"), 200)));
    await(store.db->insertRecording(makeRecording(utc(6, 0), utc(6, 1), QStringLiteral("video"), 100)));
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 600);
    EXPECT_EQ(await(store.db->fetchEarliestRecordingStart()), utc(6, 0));
    // The start of the recording that ends last, not the latest start.
    EXPECT_EQ(await(store.db->fetchLatestRecordingStart()), utc(7, 0));
    EXPECT_EQ(await(store.db->fetchAllRecordingStartTimes()),
              (QList<QDateTime>{utc(6, 0), utc(7, 0), utc(8, 0)}));
    const auto oldest = await(store.db->fetchOldestRecordings(2));
    ASSERT_EQ(oldest.size(), 2);
    EXPECT_EQ(oldest[0].fileSize, 100);
    EXPECT_EQ(oldest[1].fileSize, 200);
}

TEST(RecordingQueries, NullMediaTypeReadsAsVideo)
{
    test::OpenDatabase store;
    // A row as an old version could leave it (the column did not exist then).
    store.db.reset();
    test::sqlExec(store.path,
                  "CREATE TABLE r2 AS SELECT * FROM recordings;"
                  "DROP TABLE recordings;"
                  "CREATE TABLE recordings (id TEXT PRIMARY KEY, display_id TEXT NOT NULL, start_time REAL "
                  "NOT NULL, end_time REAL NOT NULL, file_path TEXT NOT NULL, file_size INTEGER NOT NULL, "
                  "width INTEGER NOT NULL, height INTEGER NOT NULL, frame_rate INTEGER NOT NULL, codec TEXT "
                  "NOT NULL, media_type TEXT, created_at REAL, last_indexed_at REAL, ocr_indexed_at REAL, "
                  "transcribe_attempted_at REAL);"
                  "INSERT INTO recordings (id, display_id, start_time, end_time, file_path, file_size, "
                  "width, height, frame_rate, codec, media_type) VALUES ('old','1',1,2,'o.mp4',1,1,1,1,"
                  "'h264',NULL);");
    DatabaseManager db(store.path);
    await(db.openDatabase());
    EXPECT_EQ(await(db.fetchRecording(QStringLiteral("old")))->mediaType, QStringLiteral("video"));
}

TEST(RecordingQueries, DaySummariesFollowTheLocalCalendar)
{
    test::TimeZoneOverride zone("America/New_York");
    test::OpenDatabase store;
    const auto local = [](int day, int hour, int minute) {
        return QDateTime(QDate(2024, 5, day), QTime(hour, minute), Qt::LocalTime);
    };
    // 23:59 local on the 6th counts for the 6th even though it ends on the 7th
    // (and is already the 7th in UTC).
    await(store.db->insertRecording(makeRecording(local(6, 23, 59), local(7, 0, 1))));
    await(store.db->insertRecording(makeRecording(local(6, 8, 0), local(6, 8, 2), QStringLiteral("audio"))));
    await(store.db->insertRecording(makeRecording(local(7, 9, 0), local(7, 9, 2))));
    const auto days = await(store.db->fetchRecordingDaySummaries(0, 20));
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].day, QDateTime(QDate(2024, 5, 7), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(days[0].count, 1);
    EXPECT_EQ(days[1].day, QDateTime(QDate(2024, 5, 6), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(days[1].count, 2);
    EXPECT_EQ(await(store.db->countRecordingDays()), 2);
}

TEST(RecordingQueries, DaySummariesPageNewestFirst)
{
    test::OpenDatabase store;
    const QDate first(2024, 1, 1);
    for (int i = 0; i < 45; ++i) {
        const QDateTime start(first.addDays(i), QTime(12, 0), Qt::LocalTime);
        await(store.db->insertRecording(makeRecording(start, start.addSecs(60))));
    }
    const auto page = await(store.db->fetchRecordingDaySummaries(20, 20));
    ASSERT_EQ(page.size(), 20);
    EXPECT_EQ(page.first().day.date(), first.addDays(24)); // the 21st newest day
    EXPECT_EQ(page.last().day.date(), first.addDays(5));   // the 40th
    EXPECT_EQ(await(store.db->countRecordingDays()), 45);
}
