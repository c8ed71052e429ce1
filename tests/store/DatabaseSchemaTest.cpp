#include "support/StoreTestSupport.h"

#include "store/DatabaseError.h"
#include "store/IndexQueries.h"
#include "store/Schema.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace quelton;
using test::await;
using test::sqlCount;
using test::sqlExec;

namespace {

// The schema of an old version: no media_type, lemmas, source_type or
// timestamp columns, and the legacy transcript table.
void writeOldSchema(const QString &path)
{
    sqlExec(
        path,
        "CREATE TABLE recordings (id TEXT PRIMARY KEY, display_id TEXT NOT NULL, start_time REAL NOT NULL,"
        " end_time REAL NOT NULL, file_path TEXT NOT NULL, file_size INTEGER NOT NULL, width INTEGER NOT "
        "NULL,"
        " height INTEGER NOT NULL, frame_rate INTEGER NOT NULL, codec TEXT NOT NULL,"
        " created_at REAL DEFAULT (julianday('now')));"
        "CREATE TABLE semantic_segments (id INTEGER PRIMARY KEY AUTOINCREMENT, recording_id TEXT NOT NULL,"
        " start_time REAL NOT NULL, end_time REAL NOT NULL, text_content TEXT NOT NULL, embedding BLOB,"
        " model_version TEXT NOT NULL, language TEXT NOT NULL);"
        "INSERT INTO recordings VALUES ('A','1',100,200,'a.mp4',10,10,10,1,'hevc',2460000.5);"
        "INSERT INTO recordings VALUES ('B','1',300,400,'b.mp4',10,10,10,1,'hevc',2460001.5);"
        "INSERT INTO semantic_segments (recording_id,start_time,end_time,text_content,model_version,language)"
        " VALUES ('A',100,110,'hello','m','en');");
}

} // namespace

TEST(DatabaseSchema, NewDatabaseHasEveryTableIndexAndMigrationColumn)
{
    test::OpenDatabase store;
    EXPECT_EQ(sqlCount(store.path,
                       "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('recordings',"
                       "'audio_transcripts_raw','semantic_segments','window_events_raw',"
                       "'meeting_sessions_raw','ocr_transcripts_raw');"),
              6);
    EXPECT_EQ(
        sqlCount(store.path, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%';"),
        9);
    for (const auto &[column, table] : {std::pair{"last_indexed_at", "recordings"},
                                        {"ocr_indexed_at", "recordings"},
                                        {"transcribe_attempted_at", "recordings"},
                                        {"media_type", "recordings"},
                                        {"source_type", "semantic_segments"},
                                        {"lemmas", "semantic_segments"}}) {
        EXPECT_TRUE(await(store.db->columnExists(QLatin1String(column), QLatin1String(table)))) << column;
    }
    // Opening again changes nothing.
    const qint64 objects = sqlCount(store.path, "SELECT COUNT(*) FROM sqlite_master;");
    await(store.db->openDatabase());
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM sqlite_master;"), objects);
}

TEST(DatabaseSchema, ColumnTestOnlyLooksAtTheStoresOwnTables)
{
    test::OpenDatabase store;
    EXPECT_FALSE(await(store.db->columnExists(QStringLiteral("id"), QStringLiteral("no_such_table"))));
    EXPECT_FALSE(
        await(store.db->columnExists(QStringLiteral("ID"), QStringLiteral("recordings")))); // case matters
    // A table "name" carrying SQL is refused before it reaches SQLite.
    EXPECT_FALSE(await(store.db->columnExists(QStringLiteral("id"),
                                              QStringLiteral("recordings); DROP TABLE recordings;--"))));
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM sqlite_master WHERE name='recordings';"), 1);
}

TEST(DatabaseSchema, MigratesAnOldDatabase)
{
    const QString path = test::scratchDir() + QStringLiteral("/db.sqlite3");
    writeOldSchema(path);
    DatabaseManager db(path);
    await(db.openDatabase());
    // media_type arrives as "video" in old rows, source_type as "audio".
    EXPECT_EQ(sqlCount(path, "SELECT COUNT(*) FROM recordings WHERE media_type = 'video';"), 2);
    EXPECT_EQ(sqlCount(path, "SELECT COUNT(*) FROM semantic_segments WHERE source_type = 'audio';"), 1);
    // Only the recording that owns segments counts as embedded.
    EXPECT_EQ(
        sqlCount(path, "SELECT COUNT(*) FROM recordings WHERE id = 'A' AND last_indexed_at IS NOT NULL;"), 1);
    EXPECT_EQ(sqlCount(path, "SELECT COUNT(*) FROM recordings WHERE id = 'B' AND last_indexed_at IS NULL;"),
              1);
    EXPECT_EQ(await(db.fetchRecording(QStringLiteral("B")))->mediaType, QStringLiteral("video"));
}

TEST(DatabaseSchema, LegacyTranscriptsMoveAndOrphansAreKept)
{
    test::OpenDatabase store;
    await(store.db->insertRecording(
        test::makeRecording(test::utc(8, 0), test::utc(8, 2), QStringLiteral("audio"))));
    const QString id = await(store.db->fetchAllRecordingsNewestFirst()).first().id;
    await(store.db->markEmbeddingIndexed(id));
    const QByteArray legacy =
        "CREATE TABLE audio_transcripts (id INTEGER PRIMARY KEY, recording_id TEXT, start_offset REAL, "
        "end_offset REAL,"
        " text TEXT, speaker_label TEXT, created_at REAL);"
        "INSERT INTO audio_transcripts VALUES (50,'" +
        id.toUtf8() +
        "',1,2,'first','S1',2460000.25);"
        "INSERT INTO audio_transcripts VALUES (51,'" +
        id.toUtf8() +
        "',3,4,'second',NULL,2460000.5);"
        "INSERT INTO audio_transcripts VALUES (52,'GONE',5,6,'orphan',NULL,2460000.75);";
    store.db.reset();
    sqlExec(store.path, legacy.constData());

    DatabaseManager db(store.path);
    await(db.openDatabase());
    const QList<Transcript> moved = await(db.fetchTranscripts(id));
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0].text, QStringLiteral("first"));
    EXPECT_NE(moved[0].id, 50); // new ids
    EXPECT_EQ(moved[0].speakerLabel, QStringLiteral("S1"));
    EXPECT_FALSE(moved[1].speakerLabel);
    EXPECT_EQ(
        sqlCount(store.path, "SELECT COUNT(*) FROM audio_transcripts_raw WHERE created_at = 2460000.25;"), 1);
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM recordings WHERE last_indexed_at IS NOT NULL;"), 0);
    // The row whose recording is gone cannot be copied; it stays where it was.
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM audio_transcripts WHERE text = 'orphan';"), 1);

    // Once the legacy table holds nothing that can be lost, it is dropped.
    sqlExec(store.path, "DELETE FROM audio_transcripts;");
    await(db.openDatabase());
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'audio_transcripts';"),
              0);
    EXPECT_EQ(await(db.fetchTranscripts(id)).size(), 2); // nothing copied twice
}

TEST(DatabaseSchema, AFailingLegacyMoveLosesNothing)
{
    // Fault injection: the copy fails half way (a trigger aborts the second
    // insert); the move is one transaction, so both tables are as before.
    test::OpenDatabase store;
    await(store.db->insertRecording(
        test::makeRecording(test::utc(8, 0), test::utc(8, 2), QStringLiteral("audio"))));
    const QString id = await(store.db->fetchAllRecordingsNewestFirst()).first().id;
    store.db.reset();
    const QByteArray setup =
        "CREATE TABLE audio_transcripts (recording_id TEXT, start_offset REAL, end_offset REAL, text TEXT,"
        " speaker_label TEXT, created_at REAL);"
        "INSERT INTO audio_transcripts VALUES ('" +
        id.toUtf8() +
        "',1,2,'a',NULL,1);"
        "INSERT INTO audio_transcripts VALUES ('" +
        id.toUtf8() +
        "',3,4,'b',NULL,1);"
        "CREATE TRIGGER fail_second BEFORE INSERT ON audio_transcripts_raw"
        " WHEN (SELECT COUNT(*) FROM audio_transcripts_raw) >= 1 BEGIN SELECT RAISE(ABORT, 'injected'); END;";
    sqlExec(store.path, setup.constData());
    DatabaseManager db(store.path);
    await(db.openDatabase());
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM audio_transcripts;"), 2);
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM audio_transcripts_raw;"), 0);
    EXPECT_EQ(
        sqlCount(store.path, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok';"), 1);
}

TEST(DatabaseSchema, AForeignOrDamagedFileIsRefusedAndLeftAlone)
{
    struct Case
    {
        const char *name;
        QByteArray contents;
    };
    QByteArray damagedHeader(4096, 'x');
    damagedHeader.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    const Case cases[] = {
        {"text", QByteArray("these are my notes, not a database\n").repeated(200)},
        {"damaged header", damagedHeader},
    };
    for (const Case &c : cases) {
        const QString path = test::scratchDir() + QStringLiteral("/db.sqlite3");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        DatabaseManager db(path);
        try {
            await(db.openDatabase());
            ADD_FAILURE() << c.name << ": opened";
        } catch (const DatabaseError &error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::cannotOpen) << c.name;
            EXPECT_TRUE(error.description().startsWith(
                QStringLiteral("Cannot open database: Unable to open database at ") + path))
                << qPrintable(error.description());
            // SQLite's own words are part of the message.
            EXPECT_TRUE(error.description().contains(QLatin1String("not a database")) ||
                        error.description().contains(QLatin1String("malformed")))
                << qPrintable(error.description());
        }
        // Later operations fail cleanly; the file is untouched.
        EXPECT_THROW(await(db.fetchTotalFileSize()), DatabaseError) << c.name;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.contents) << c.name;
        file.close();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    }
}

TEST(DatabaseSchema, AFolderThatCannotHoldTheFileGivesCannotOpen)
{
    const QString path = test::scratchDir() + QStringLiteral("/missing/folder/db.sqlite3");
    DatabaseManager db(path);
    try {
        await(db.openDatabase());
        FAIL() << "opened";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::cannotOpen);
    }
}

TEST(DatabaseSchema, OperationsBeforeOpenFailWithPrepareFailed)
{
    DatabaseManager db(test::scratchDir() + QStringLiteral("/db.sqlite3"));
    try {
        await(db.fetchRecording(QStringLiteral("x")));
        FAIL() << "ran without a connection";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::prepareFailed);
        EXPECT_EQ(error.description(), QStringLiteral("Prepare statement failed: Unknown error"));
    }
}

TEST(DatabaseSchema, ResetLeavesAnEmptySchema)
{
    test::OpenDatabase store;
    await(store.db->insertRecording(test::makeRecording(test::utc(8, 0), test::utc(8, 2))));
    await(store.db->resetDatabase());
    EXPECT_EQ(await(store.db->fetchTotalFileSize()), 0);
    EXPECT_TRUE(await(store.db->fetchAllRecordingsNewestFirst()).isEmpty());
    EXPECT_TRUE(
        await(store.db->columnExists(QStringLiteral("source_type"), QStringLiteral("semantic_segments"))));
    await(store.db->insertRecording(test::makeRecording(test::utc(9, 0), test::utc(9, 2))));
    EXPECT_EQ(await(store.db->fetchAllRecordingsNewestFirst()).size(), 1);
}

TEST(DatabaseSchema, DeletingARecordingCascadesToItsRowsOnly)
{
    test::OpenDatabase store;
    const RecordingSegment r = test::makeRecording(test::utc(8, 0), test::utc(8, 2));
    await(store.db->insertRecording(r));
    await(store.db->insertTranscript(
        Transcript{std::nullopt, r.id, 0, 1, QStringLiteral("t"), std::nullopt, {}}));
    await(store.db->run([&](Connection &c) {
        Statement ocr =
            c.prepare("INSERT INTO ocr_transcripts_raw (recording_id, start_offset, end_offset, text, "
                      "bbox_json, avg_confidence) VALUES (?, 0, 1, 'screen', NULL, 0.9);");
        ocr.bind(1, r.id).run();
        Statement segment =
            c.prepare("INSERT INTO semantic_segments (recording_id, start_time, end_time, "
                      "text_content, embedding, lemmas, model_version, language, source_type) "
                      "VALUES (?, 1, 2, 'x', NULL, NULL, 'm', 'en', 'ocr');");
        segment.bind(1, r.id).run();
    }));
    await(store.db->insertWindowEvent(QStringLiteral("Editor"), std::nullopt, test::utc(8, 1)));
    await(store.db->insertMeetingSession(MeetingKind::teams, QStringLiteral("Teams"), std::nullopt,
                                         test::utc(8, 1)));
    await(store.db->deleteRecording(r.id));
    for (const char *table : {"audio_transcripts_raw", "ocr_transcripts_raw", "semantic_segments"})
        EXPECT_EQ(sqlCount(store.path, (QByteArray("SELECT COUNT(*) FROM ") + table).constData()), 0)
            << table;
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM window_events_raw;"), 1);
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM meeting_sessions_raw;"), 1);
}

TEST(DatabaseSchema, RunExecutesOnTheWorkerBetweenOperations)
{
    test::OpenDatabase store;
    const bool onWorker = await(store.db->run([](Connection &c) {
        return c.isOpen() && QThread::currentThread()->objectName() == QStringLiteral("com.quelt.database");
    }));
    EXPECT_TRUE(onWorker);
    // A constraint failure inside comes back as executeFailed with SQLite's message.
    try {
        await(store.db->run([](Connection &c) {
            c.execute("INSERT INTO window_events_raw (start_time, app_name) VALUES (1, NULL);");
        }));
        FAIL() << "constraint not reported";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::executeFailed);
        EXPECT_TRUE(error.payload().contains(QLatin1String("NOT NULL"))) << qPrintable(error.payload());
    }
}

// The database and its write-ahead files hold the whole record: the owner's alone, from the
// moment they exist, whatever the process umask; a database an older build made 0644 is
// corrected when it is opened.
TEST(DatabaseFiles, AreTheOwnersAloneFromTheStart)
{
    const mode_t previous = ::umask(022);
    {
        test::OpenDatabase store;
        await(store.db->run([](Connection &c) { c.prepare(SqlText("CREATE TABLE t(x);")).step(); }));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            ASSERT_TRUE(QFileInfo::exists(store.path + suffix)) << suffix.toStdString();
            EXPECT_EQ(test::unixMode(store.path + suffix), 0600) << suffix.toStdString();
        }
    }
    const QString older = test::scratchDir() + QStringLiteral("/older.sqlite3");
    test::sqlExec(older, "CREATE TABLE t(x);");
    ::chmod(QFile::encodeName(older).constData(), 0644);
    DatabaseManager db(older);
    await(db.openDatabase());
    EXPECT_EQ(test::unixMode(older), 0600);
    ::umask(previous);
}
