#include "support/StoreTestSupport.h"

#include "core/Clock.h"
#include "store/DatabaseError.h"
#include "store/IndexQueries.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quelton;
using test::await;
using test::makeRecording;
using test::utc;

namespace {

Transcript transcript(const QString &recordingID, double start, const QString &text,
                      std::optional<QString> speaker = std::nullopt)
{
    return Transcript{std::nullopt, recordingID, start, start + 1, text, std::move(speaker), {}};
}

// Inserts a semantic segment the way the semantic index does, on the worker.
void insertSegment(DatabaseManager &db, const QString &recordingID, double start, const QString &text,
                   std::optional<QByteArray> embedding = std::nullopt,
                   std::optional<QString> lemmas = std::nullopt,
                   const QString &sourceType = QStringLiteral("audio"))
{
    await(db.run([=](Connection &c) {
        Statement statement =
            c.prepare("INSERT INTO semantic_segments (recording_id, start_time, end_time, "
                      "text_content, embedding, lemmas, model_version, language, source_type)\n"
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
        statement.bind(1, recordingID).bind(2, start).bind(3, start + 1).bind(4, text);
        if (embedding)
            statement.bindBlob(5, *embedding);
        else
            statement.bindNull(5);
        statement.bind(6, lemmas)
            .bind(7, QStringLiteral("m1"))
            .bind(8, QStringLiteral("en"))
            .bind(9, sourceType);
        statement.run();
    }));
}

struct IndexQueriesTest : testing::Test
{
    test::OpenDatabase store;
    RecordingSegment audio = makeRecording(utc(8, 0), utc(8, 2), QStringLiteral("audio"));
    RecordingSegment video = makeRecording(utc(8, 0), utc(8, 2));

    void SetUp() override
    {
        await(store.db->insertRecording(audio));
        await(store.db->insertRecording(video));
    }
};

} // namespace

TEST_F(IndexQueriesTest, TranscriptsComeBackByStartOffset)
{
    await(store.db->insertTranscripts({transcript(audio.id, 5, QStringLiteral("late"), QStringLiteral("S2")),
                                       transcript(audio.id, 1, QStringLiteral("early"))}));
    const auto read = await(store.db->fetchTranscripts(audio.id));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].text, QStringLiteral("early"));
    EXPECT_FALSE(read[0].speakerLabel);
    EXPECT_EQ(read[1].speakerLabel, QStringLiteral("S2"));
    EXPECT_TRUE(read[0].id.has_value());
    // created_at (a Julian day by the column default) reads as the insertion time.
    EXPECT_LT(std::abs(read[0].createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(await(store.db->fetchTranscribedRecordingIDs()), QSet<QString>{audio.id});
}

TEST_F(IndexQueriesTest, TranscriptsAreSavedAllOrNothing)
{
    // The third names no recording: the foreign key fails and nothing stays.
    const QList<Transcript> list{transcript(audio.id, 1, QStringLiteral("a")),
                                 transcript(audio.id, 2, QStringLiteral("b")),
                                 transcript(QStringLiteral("missing"), 3, QStringLiteral("c"))};
    try {
        await(store.db->insertTranscripts(list));
        FAIL() << "foreign key not enforced";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::executeFailed);
        EXPECT_TRUE(error.payload().contains(QLatin1String("FOREIGN KEY"))) << qPrintable(error.payload());
    }
    EXPECT_TRUE(await(store.db->fetchTranscripts(audio.id)).isEmpty());
    await(store.db->insertTranscripts({})); // no transaction, no failure
    // The connection is usable afterwards (no transaction left open).
    await(store.db->insertTranscripts({transcript(audio.id, 1, QStringLiteral("a"))}));
    EXPECT_EQ(await(store.db->fetchTranscripts(audio.id)).size(), 1);
}

TEST_F(IndexQueriesTest, FaultInjectedAtEachInsertLeavesNoPartialChunk)
{
    // Make the n-th insert of a chunk fail, for every n, then check that no
    // partial chunk was stored and the file is sound.
    QList<Transcript> chunk;
    for (int i = 0; i < 6; ++i)
        chunk.append(transcript(audio.id, i, QStringLiteral("word %1").arg(i)));
    for (int n = 1; n <= chunk.size(); ++n) {
        // The trigger fires once the table would hold n rows.
        await(store.db->run([n](Connection &c) {
            c.execute("DROP TRIGGER IF EXISTS temp.fail_nth;");
            c.execute("CREATE TEMP TABLE IF NOT EXISTS fault (limit_rows INTEGER);");
            c.execute("DELETE FROM temp.fault;");
            Statement set = c.prepare("INSERT INTO temp.fault VALUES (?);");
            set.bindInt(1, n).run();
            c.execute("CREATE TEMP TRIGGER fail_nth BEFORE INSERT ON main.audio_transcripts_raw "
                      "WHEN (SELECT COUNT(*) FROM main.audio_transcripts_raw) + 1 >= (SELECT limit_rows FROM "
                      "temp.fault) "
                      "BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");
        }));
        EXPECT_THROW(await(store.db->insertTranscripts(chunk)), DatabaseError) << n;
        EXPECT_TRUE(await(store.db->fetchTranscripts(audio.id)).isEmpty()) << n;
    }
    const QString integrity = await(store.db->run([](Connection &c) {
        Statement check = c.prepare("PRAGMA integrity_check;");
        return check.next() ? check.text(0) : QString();
    }));
    EXPECT_EQ(integrity, QStringLiteral("ok"));
}

TEST_F(IndexQueriesTest, SegmentCacheReadsVectorsFromBlobBytes)
{
    const std::vector<double> vector{1.5, -2.25};
    const QByteArray twenty = IndexQueries::encodeEmbedding(vector) + QByteArray(4, '\x7f');
    insertSegment(*store.db, audio.id, 100, QStringLiteral("null blob"));
    insertSegment(*store.db, audio.id, 101, QStringLiteral("five bytes"), QByteArray(5, '\1'));
    insertSegment(*store.db, audio.id, 102, QStringLiteral("twenty bytes"), twenty, QStringLiteral("lemma"),
                  QStringLiteral("ocr"));
    const auto segments = await(store.db->fetchAllSemanticSegments());
    ASSERT_EQ(segments.size(), 3);
    EXPECT_TRUE(segments[0].vector.empty());
    EXPECT_TRUE(segments[1].vector.empty());
    EXPECT_EQ(segments[2].vector, vector);
    EXPECT_EQ(segments[0].lemmas, QString());
    EXPECT_EQ(segments[2].lemmas, QStringLiteral("lemma"));
    EXPECT_EQ(segments[2].sourceType, QStringLiteral("ocr"));
    EXPECT_EQ(segments[2].startTime, 102);
    EXPECT_EQ(segments[2].recordingID, audio.id);
}

TEST_F(IndexQueriesTest, PlainTextSearch)
{
    for (int i = 0; i < 10; ++i)
        insertSegment(*store.db, audio.id, 1000 + i, QStringLiteral("budget meeting %1").arg(i));
    insertSegment(*store.db, audio.id, 500, QStringLiteral("lunch"), std::nullopt,
                  QStringLiteral("eat budget"));
    insertSegment(*store.db, video.id, 400, QStringLiteral("100% done"));
    const auto search = [&](const char *query, int limit) {
        return await(store.db->searchSemanticSegmentsByText(QString::fromUtf8(query), limit));
    };
    const auto latest = search("BUDGET", 5); // ASCII case ignored
    ASSERT_EQ(latest.size(), 5);
    EXPECT_EQ(latest.first().startTime, 1009);
    EXPECT_EQ(latest.last().startTime, 1005);
    EXPECT_EQ(latest.first().sourceType, QStringLiteral("audio"));
    EXPECT_EQ(search("budget", 50).size(), 11); // lemmas match too
    EXPECT_EQ(search("", 50).size(), 12);       // empty query matches all
    EXPECT_EQ(search("100%", 50).size(), 1);    // a trailing % is a wildcard
    EXPECT_EQ(search("meeting 1%", 50).size(), 1);
    // Quotes and SQL in the query are just text.
    EXPECT_TRUE(search("'; DROP TABLE semantic_segments; --", 50).isEmpty());
    EXPECT_EQ(search("lunch", 50).size(), 1);
}

TEST_F(IndexQueriesTest, PendingListsMarksAndProgress)
{
    ManualClock clock;
    Clock::setCurrent(&clock);
    EXPECT_EQ(await(store.db->fetchOCRPendingRecordingIDs(10)), QStringList{video.id});
    EXPECT_EQ(await(store.db->fetchOCRIndexProgress()), (IndexProgress{0, 1}));
    await(store.db->markOCRIndexed(video.id));
    EXPECT_TRUE(await(store.db->fetchOCRPendingRecordingIDs(10)).isEmpty());
    EXPECT_EQ(await(store.db->fetchOCRIndexProgress()), (IndexProgress{1, 1}));
    EXPECT_EQ(test::sqlCount(
                  store.path,
                  "SELECT CAST(ocr_indexed_at AS INTEGER) FROM recordings WHERE ocr_indexed_at IS NOT NULL;"),
              1'700'000'000);

    EXPECT_EQ(await(store.db->fetchUntranscribedAudioRecordingIDs()), QSet<QString>{audio.id});
    await(store.db->markTranscribeAttempted(audio.id));
    EXPECT_TRUE(await(store.db->fetchUntranscribedAudioRecordingIDs()).isEmpty());

    EXPECT_EQ(await(store.db->fetchEmbeddingIndexProgress()), (IndexProgress{0, 2}));
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(1)).size(), 1);
    await(store.db->markEmbeddingIndexed(audio.id));
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(10)), QStringList{video.id});
    EXPECT_EQ(await(store.db->fetchEmbeddingIndexProgress()), (IndexProgress{1, 2}));
    await(store.db->markEmbeddingIndexed(QStringLiteral("missing"))); // no failure
    Clock::setCurrent(nullptr);
}

TEST_F(IndexQueriesTest, AudioWithTranscriptsIsNotUntranscribed)
{
    await(store.db->insertTranscript(transcript(audio.id, 0, QStringLiteral("hi"))));
    EXPECT_TRUE(await(store.db->fetchUntranscribedAudioRecordingIDs()).isEmpty());
}

TEST(IndexProgressEmpty, BothPairsAreZero)
{
    test::OpenDatabase store;
    EXPECT_EQ(await(store.db->fetchOCRIndexProgress()), (IndexProgress{0, 0}));
    EXPECT_EQ(await(store.db->fetchEmbeddingIndexProgress()), (IndexProgress{0, 0}));
}

TEST_F(IndexQueriesTest, ReindexResetsClearOnlyTheirOwnRows)
{
    await(store.db->insertTranscript(transcript(audio.id, 0, QStringLiteral("hi"))));
    insertSegment(*store.db, audio.id, 1, QStringLiteral("audio seg"));
    insertSegment(*store.db, video.id, 2, QStringLiteral("ocr seg"), std::nullopt, std::nullopt,
                  QStringLiteral("ocr"));
    await(store.db->markTranscribeAttempted(audio.id));
    await(store.db->markEmbeddingIndexed(audio.id));
    await(store.db->markEmbeddingIndexed(video.id));
    await(store.db->markOCRIndexed(video.id));

    await(store.db->clearAudioTranscriptIndex());
    EXPECT_TRUE(await(store.db->fetchTranscripts(audio.id)).isEmpty());
    auto segments = await(store.db->fetchAllSemanticSegments());
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].sourceType, QStringLiteral("ocr"));
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(10)), QStringList{audio.id});
    EXPECT_EQ(await(store.db->fetchUntranscribedAudioRecordingIDs()), QSet<QString>{audio.id});

    await(store.db->clearOCRIndex());
    EXPECT_TRUE(await(store.db->fetchAllSemanticSegments()).isEmpty());
    EXPECT_EQ(await(store.db->fetchOCRPendingRecordingIDs(10)), QStringList{video.id});

    insertSegment(*store.db, video.id, 3, QStringLiteral("again"));
    await(store.db->resetSemanticIndex());
    EXPECT_TRUE(await(store.db->fetchAllSemanticSegments()).isEmpty());
    EXPECT_EQ(await(store.db->fetchEmbeddingIndexProgress()), (IndexProgress{0, 2}));
    EXPECT_TRUE(
        await(store.db->columnExists(QStringLiteral("source_type"), QStringLiteral("semantic_segments"))));
}

namespace {

OCRObservation run(double start, double end, const QString &text)
{
    return OCRObservation{0, {}, start, end, text, QStringLiteral(R"([{"x":0.1}])"), 0.9};
}

NewSemanticSegment audioSegment(double start, const QString &text, std::vector<double> embedding = {})
{
    return NewSemanticSegment{start,
                              start + 5,
                              text,
                              std::move(embedding),
                              QStringLiteral("v"),
                              QStringLiteral("en"),
                              QStringLiteral("audio")};
}

bool likeMatches(DatabaseManager &db, const QString &text, const QString &pattern)
{
    return await(db.run([=](Connection &c) {
        Statement statement = c.prepare("SELECT ? LIKE ?;");
        statement.bind(1, text).bind(2, pattern);
        return statement.next() && statement.integer(0) == 1;
    }));
}

} // namespace

TEST_F(IndexQueriesTest, PlainTextSearchIsNewestByClockTime)
{
    // The later recording's early segment is newer than the earlier
    // recording's late one.
    const RecordingSegment later = makeRecording(utc(9, 0), utc(9, 2), QStringLiteral("audio"));
    await(store.db->insertRecording(later));
    insertSegment(*store.db, audio.id, 110, QStringLiteral("report one"));
    insertSegment(*store.db, later.id, 5, QStringLiteral("report two"));
    const auto hits = await(store.db->searchSemanticSegmentsByText(QStringLiteral("report"), 2));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].recordingID, later.id);
    EXPECT_EQ(hits[1].recordingID, audio.id);
}

TEST_F(IndexQueriesTest, LikeIgnoresCaseInEveryScript)
{
    struct Case
    {
        const char *text;
        const char *pattern;
        bool matches;
    };
    const Case cases[] = {
        {"ПРИВЕТ мир", "%привет%", true},
        {"Ёлка стоит", "%ёЛКА%", true},
        {"Straße", "%STRASSE%", false}, // simple folding: ß stays one letter
        {"Budget", "b_dget", true},
        {"Budget", "b_get", false},
        {"Отчёт за май", "%ЗА%", true},
        {"abc", "%", true},
        {"", "%", true},
        {"Ωmega", "ω%", true},
        {"день", "%ночь%", false},
        {"Отчёт: BUDGET", "%budget%", true}, // an ASCII pattern in mixed text
        {"plain ascii text", "%привет%", false},
        {"x%y", "x%y", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(likeMatches(*store.db, QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.matches)
            << c.text << " LIKE " << c.pattern;

    EXPECT_TRUE(await(store.db->run([](Connection &c) {
        Statement statement =
            c.prepare("SELECT 'a%b' LIKE 'a\\%b' ESCAPE '\\', 'axb' LIKE 'a\\%b' ESCAPE '\\';");
        return statement.next() && statement.integer(0) == 1 && statement.integer(1) == 0;
    })));

    // The search finds Cyrillic in either case, also on the connection a
    // reset opens.
    insertSegment(*store.db, audio.id, 1, QStringLiteral("Совещание по БЮДЖЕТУ"));
    EXPECT_EQ(await(store.db->searchSemanticSegmentsByText(QStringLiteral("бюджету"), 10)).size(), 1);
    await(store.db->resetDatabase());
    await(store.db->insertRecording(audio));
    insertSegment(*store.db, audio.id, 1, QStringLiteral("ВСТРЕЧА"));
    EXPECT_EQ(await(store.db->searchSemanticSegmentsByText(QStringLiteral("встреча"), 10)).size(), 1);
    // Media-type filters still work through the replaced LIKE.
    EXPECT_EQ(await(store.db->fetchOCRPendingRecordingIDs(10)), QStringList{});
}

TEST_F(IndexQueriesTest, ScreenTextIsReplacedWithItsMarkInOneTransaction)
{
    const QList<OCRObservation> runs{run(0, 1.5, QStringLiteral("  first screen\n")),
                                     run(1.5, 3, QStringLiteral("   ")),
                                     run(3, 9, QStringLiteral("second screen"))};
    const OCRIndexWrite first = await(store.db->replaceOCRIndex(video.id, runs));
    ASSERT_EQ(first.observations.size(), 3);
    ASSERT_EQ(first.segments.size(), 2); // the blank run has a row but no segment
    EXPECT_EQ(first.segments[0].startTime, 0);
    EXPECT_EQ(first.segments[0].sourceType, QStringLiteral("ocr"));
    EXPECT_TRUE(await(store.db->fetchOCRPendingRecordingIDs(10)).isEmpty());

    // A second pass (a crash before the mark, or two readers) replaces.
    const OCRIndexWrite second = await(store.db->replaceOCRIndex(video.id, runs));
    const auto rows = await(store.db->fetchOCRObservations(video.id));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].id, second.observations[0].id);
    EXPECT_EQ(rows[0].bboxJSON, QStringLiteral(R"([{"x":0.1}])"));
    const auto segments = await(store.db->fetchAllSemanticSegments());
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].id, second.segments[0].id);
    const auto hits = await(store.db->searchSemanticSegmentsByText(QStringLiteral("first"), 10));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].text, QStringLiteral("first screen"));
    EXPECT_EQ(test::sqlCount(store.path,
                             "SELECT COUNT(*) FROM semantic_segments WHERE model_version = 'none' "
                             "AND language = 'und' AND embedding IS NULL;"),
              2);

    // A failure half-way keeps the previous pass whole and the mark as it was.
    test::sqlExec(store.path,
                  "CREATE TRIGGER boom BEFORE INSERT ON semantic_segments WHEN NEW.text_content = 'boom' "
                  "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    test::sqlExec(store.path, "UPDATE recordings SET ocr_indexed_at = NULL;");
    EXPECT_THROW(await(store.db->replaceOCRIndex(
                     video.id, {run(0, 2, QStringLiteral("new")), run(2, 4, QStringLiteral("boom"))})),
                 DatabaseError);
    EXPECT_EQ(await(store.db->fetchOCRObservations(video.id)).size(), 3);
    EXPECT_EQ(await(store.db->fetchAllSemanticSegments()).size(), 2);
    EXPECT_EQ(await(store.db->fetchOCRPendingRecordingIDs(10)), QStringList{video.id});
}

TEST_F(IndexQueriesTest, TranscriptSegmentsAreReplacedAndReindexKeepsScreenText)
{
    await(store.db->replaceOCRIndex(video.id, {run(0, 2, QStringLiteral("screen words"))}));
    const QList<NewSemanticSegment> segments{audioSegment(0, QStringLiteral("hello"), {1.0, -2.0}),
                                             audioSegment(5, QStringLiteral("no vector"))};
    await(store.db->replaceAudioSegments(audio.id, segments));
    const QList<qint64> ids = await(store.db->replaceAudioSegments(audio.id, segments));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(10)), QStringList{video.id});
    EXPECT_EQ(
        test::sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE source_type = 'audio';"), 2);
    EXPECT_EQ(test::sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE embedding IS NULL AND "
                                         "source_type = 'audio';"),
              1);
    EXPECT_EQ(test::sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE hex(embedding) = "
                                         "'000000000000F03F00000000000000C0';"),
              1);
    const auto texts = await(store.db->fetchSegmentTexts({ids[1], ids[0], 999999}));
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.value(ids[0]), QStringLiteral("hello"));

    await(store.db->clearAudioSemanticIndex());
    const auto left = await(store.db->fetchAllSemanticSegments());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].sourceType, QStringLiteral("ocr"));
    EXPECT_EQ(await(store.db->fetchEmbeddingIndexProgress()), (IndexProgress{0, 2}));
}
