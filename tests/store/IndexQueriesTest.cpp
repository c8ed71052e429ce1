#include "StoreTestSupport.h"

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
