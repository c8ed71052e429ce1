// A damaged database file: found at open by SQLite's quick check, or by any
// later statement; either way nothing more is written into it, it is kept
// byte for byte, and moving it aside gives a new, working database.
#include "support/StoreTestSupport.h"

#include "store/DatabaseError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using test::await;

namespace {

constexpr int kPageSize = 4096;

// A database with enough recordings to span several pages, closed again.
// Returns the page number of the recordings table's root.
qint64 writeDatabaseWithRows(const QString &path, int rows = 200)
{
    {
        DatabaseManager db(path);
        await(db.openDatabase());
        for (int i = 0; i < rows; ++i) {
            RecordingSegment row =
                test::makeRecording(test::utc(8, 0, 0).addSecs(i * 30), test::utc(8, 0, 30).addSecs(i * 30));
            row.filePath = QStringLiteral("chunk_%1_with_a_longer_name_to_fill_pages.mp4").arg(i);
            await(db.insertRecording(row));
        }
    }
    return test::sqlCount(path, "SELECT rootpage FROM sqlite_master WHERE name = 'recordings';");
}

// Overwrites one page of the file with bytes that are no b-tree page.
void damagePage(const QString &path, qint64 page)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((page - 1) * kPageSize));
    ASSERT_EQ(file.write(QByteArray(kPageSize, '\x5a')), kPageSize);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool throwsDamaged(const auto &operation)
{
    try {
        operation();
    } catch (const DatabaseError &error) {
        return error.isDamaged();
    }
    return false;
}

} // namespace

TEST(DamagedDatabase, QuickCheckAtOpenRefusesTheFileAndLeavesItAlone)
{
    const QString folder = test::scratchDir();
    const QString path = folder + QStringLiteral("/db.sqlite3");
    const qint64 root = writeDatabaseWithRows(path);
    ASSERT_GT(root, 1);
    damagePage(path, root);
    const QByteArray damaged = contentsOf(path);

    DatabaseManager db(path);
    try {
        await(db.openDatabase());
        FAIL() << "a damaged file was opened";
    } catch (const DatabaseError &error) {
        EXPECT_TRUE(error.isDamaged());
        EXPECT_EQ(error.kind(), DatabaseError::Kind::cannotOpen);
        EXPECT_TRUE(error.description().contains(QLatin1String("damaged")))
            << qPrintable(error.description());
    }
    // Writing fails; the file keeps every byte.
    EXPECT_THROW(await(db.insertRecording(test::makeRecording(test::utc(9, 0), test::utc(9, 1)))),
                 DatabaseError);
    EXPECT_EQ(contentsOf(path), damaged);
}

TEST(DamagedDatabase, DamageFoundByALaterStatementStopsAllWriting)
{
    const QString folder = test::scratchDir();
    const QString path = folder + QStringLiteral("/db.sqlite3");
    const qint64 root = writeDatabaseWithRows(path);
    DatabaseManager db(path);
    await(db.openDatabase());
    EXPECT_FALSE(db.isDamaged());

    // The page goes bad while the database is open (the file is read through
    // a memory map, so the reader sees it at once).
    damagePage(path, root);
    EXPECT_TRUE(throwsDamaged([&] { await(db.fetchAllRecordingsNewestFirst()); }));
    EXPECT_TRUE(db.isDamaged());
    const QByteArray damaged = contentsOf(path);

    // Every later operation, reading or writing, is refused as damaged.
    EXPECT_TRUE(throwsDamaged(
        [&] { await(db.insertRecording(test::makeRecording(test::utc(12, 0), test::utc(12, 1)))); }));
    EXPECT_TRUE(throwsDamaged([&] { await(db.fetchTotalFileSize()); }));
    EXPECT_EQ(contentsOf(path), damaged);
}

TEST(DamagedDatabase, MovingAsideKeepsTheFileAndStartsANewOne)
{
    const QString folder = test::scratchDir();
    const QString path = folder + QStringLiteral("/db.sqlite3");
    damagePage(path, writeDatabaseWithRows(path));
    const QByteArray damaged = contentsOf(path);

    DatabaseManager db(path);
    EXPECT_THROW(await(db.openDatabase()), DatabaseError);
    const QString kept = await(db.moveDamagedDatabaseAside());
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QLatin1String("db-damaged-"))) << qPrintable(kept);
    EXPECT_TRUE(kept.endsWith(QLatin1String(".sqlite3")));
    EXPECT_EQ(contentsOf(kept), damaged);

    // The new database works.
    EXPECT_FALSE(db.isDamaged());
    await(db.insertRecording(test::makeRecording(test::utc(9, 0), test::utc(9, 1))));
    EXPECT_EQ(await(db.fetchAllRecordingsNewestFirst()).size(), 1);

    // A second damaged file moved aside in the same second gets a name of its own.
    const QString secondKept = await(db.moveDamagedDatabaseAside());
    EXPECT_NE(secondKept, kept);
    EXPECT_EQ(contentsOf(kept), damaged);
    EXPECT_TRUE(QFile::exists(secondKept));
}
