#include "IndexTestSupport.h"

#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "index/VectorMath.h"
#include "store/IndexQueries.h"
#include "support/AwaitTask.h"
#include "support/StandInHub.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quelton;
using namespace quelton::test;

namespace {

// float32 model against the float64 reference.
constexpr double kVectorTolerance = 1e-4;

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

const QString kBudget = QStringLiteral("The quarterly budget meeting is on friday.");
const QString kCat = QStringLiteral("The cat sleeps on the sofa.");
const QString kWeather = QStringLiteral("Weather is sunny today.");
const QString kRussian = QStringLiteral("Встреча про бюджет и деньги, отчет команды.");
const QString kQuery = QStringLiteral("budget meeting money");

QStringList passages()
{
    return {kBudget, kCat, kWeather, kRussian};
}

double maxDifference(const std::vector<double> &a, std::span<const double> b)
{
    if (a.size() != b.size())
        return 1e9;
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

class EmbeddingServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStringList texts;
        for (const QString &p : passages())
            texts << QStringLiteral("passage: ") + p;
        texts << QStringLiteral("query: ") + kQuery;
        encoder = new TinyEncoder(writeTinyEncoder(scratchDir() + QStringLiteral("/encoder"), texts));
    }
    static void TearDownTestSuite()
    {
        delete encoder;
        encoder = nullptr;
    }

    std::unique_ptr<EmbeddingService> makeService(const QString &folder = encoder->folder)
    {
        auto model = std::make_shared<ContextualEmbedding>(QStringLiteral("test/encoder"), folder);
        return std::make_unique<EmbeddingService>(store.db.get(), model);
    }

    // One audio recording per text, a minute apart, its text as one row.
    QList<RecordingSegment> addRecordings(const QStringList &texts)
    {
        QList<RecordingSegment> recordings;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const RecordingSegment r = makeRecording(kStart.addSecs(60 * i), 30, QStringLiteral("audio"));
            await(store.db->insertRecording(r));
            await(store.db->insertTranscript(makeTranscript(r.id, 2, 6, texts[i])));
            recordings.append(r);
        }
        return recordings;
    }

    static inline TinyEncoder *encoder = nullptr;
    IndexDatabase store;
};

} // namespace

TEST_F(EmbeddingServiceTest, TranscriptsAreFoundByMeaningAsTheReferenceRanksThemAndByWords)
{
    auto service = makeService();
    const QList<RecordingSegment> recordings = addRecordings(passages());
    for (const RecordingSegment &r : recordings)
        ASSERT_TRUE(awaitTask(service->processRecording(r.id)));

    // Stored vectors are the reference's pooled, normalised vectors.
    const auto cached = service->cachedSegments();
    ASSERT_EQ(cached.size(), 4u);
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        const auto &entry = cached[size_t(i)];
        EXPECT_EQ(entry.recordingID, recordings[i].id);
        EXPECT_EQ(entry.startTime, 2);
        EXPECT_LE(maxDifference(encoder->reference.value(QStringLiteral("passage: ") + passages()[i]),
                                entry.vector.values()),
                  kVectorTolerance);
    }
    EXPECT_EQ(cached[3].language, QStringLiteral("ru"));
    EXPECT_EQ(cached[0].language, QStringLiteral("en"));
    EXPECT_EQ(sqlCount(store.path,
                       "SELECT COUNT(*) FROM semantic_segments WHERE model_version = "
                       "'NLEmbedding_Hybrid_v1' AND source_type = 'audio' AND length(embedding) = 256;"),
              4);

    // The semantic ranking of a NumPy dot product over the reference.
    const std::vector<double> query = encoder->reference.value(QStringLiteral("query: ") + kQuery);
    QList<std::pair<double, QString>> expected;
    for (const QString &p : passages()) {
        const double similarity =
            vectormath::dot(query, encoder->reference.value(QStringLiteral("passage: ") + p));
        if (similarity >= 0.5)
            expected.append({similarity, p});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    ASSERT_FALSE(expected.isEmpty()) << "the fixture should put at least one passage near the query";

    const QList<SearchResult> results = awaitTask(service->search(kQuery, 15, true, true));
    ASSERT_EQ(results.size(), expected.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].text, expected[i].second);
        EXPECT_NEAR(results[i].score, expected[i].first, kVectorTolerance);
        EXPECT_EQ(results[i].matchType, MatchType::Semantic);
        EXPECT_EQ(results[i].sourceType, SegmentSourceType::Audio);
    }
    const auto budget =
        std::find_if(results.begin(), results.end(), [](const SearchResult &r) { return r.text == kBudget; });
    if (budget != results.end()) {
        EXPECT_EQ(budget->absoluteTime, kStart.addSecs(2));
    }

    // The exact path: a known sentence in either case, newest first.
    const QList<SearchResult> exact = awaitTask(service->search(QStringLiteral("SOFA"), 20, false, false));
    ASSERT_EQ(exact.size(), 1);
    EXPECT_EQ(exact[0].text, kCat);
    EXPECT_EQ(exact[0].score, 1.0);
    EXPECT_EQ(exact[0].matchType, MatchType::Exact);
    EXPECT_EQ(exact[0].absoluteTime, kStart.addSecs(60 + 2));
    const QList<SearchResult> both = awaitTask(service->search(QStringLiteral("the "), 20, false, false));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].text, kCat); // a minute later than the budget meeting
    EXPECT_TRUE(awaitTask(service->search(kQuery, 0, true, true)).isEmpty());

    // An exact hit wins over the same segment found by meaning.
    const QList<SearchResult> mixed =
        awaitTask(service->search(QStringLiteral("budget meeting"), 15, true, true));
    ASSERT_FALSE(mixed.isEmpty());
    EXPECT_EQ(mixed[0].text, kBudget);
    EXPECT_EQ(mixed[0].matchType, MatchType::Exact);
    EXPECT_EQ(
        std::count_if(mixed.begin(), mixed.end(), [](const SearchResult &r) { return r.text == kBudget; }),
        1);
}

TEST_F(EmbeddingServiceTest, ARecordingEmbeddedTwiceOrTwiceAtOnceHasOneSetOfSegments)
{
    auto service = makeService();
    const RecordingSegment r = addRecordings({kBudget}).first();
    auto first = service->processRecording(r.id);
    auto second = service->processRecording(r.id); // while the first runs
    EXPECT_TRUE(awaitTask(std::move(first)));
    EXPECT_TRUE(awaitTask(std::move(second)));
    EXPECT_TRUE(awaitTask(service->processRecording(r.id)));
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments;"), 1);
    EXPECT_EQ(service->cachedSegmentCount(), 1u);

    // A recording without transcript rows is marked and gets nothing.
    const RecordingSegment video = makeRecording(kStart, 30, QStringLiteral("video"));
    await(store.db->insertRecording(video));
    EXPECT_TRUE(awaitTask(service->processRecording(video.id)));
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(10)), QStringList{});
}

TEST_F(EmbeddingServiceTest, MissingModelStoresSegmentsWithoutVectorsAndTheHubFillsIt)
{
    // The hub serves the encoder as the default model's repository.
    const QString hubRoot = scratchDir();
    QDir().mkpath(hubRoot + QStringLiteral("/intfloat/multilingual-e5-small"));
    for (const QString &name : QDir(encoder->folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(encoder->folder + u'/' + name,
                                hubRoot + QStringLiteral("/intfloat/multilingual-e5-small/") + name));
    StandInHub hub({.root = hubRoot});
    ASSERT_TRUE(hub.isRunning());
    qputenv("QUELTON_HUB_URL", hub.url().toString().toUtf8());

    const QString models = scratchDir();
    auto model = std::make_shared<ContextualEmbedding>(
        ContextualEmbedding::DefaultRepositoryID, models + QStringLiteral("/intfloat/multilingual-e5-small"));
    auto service = std::make_unique<EmbeddingService>(store.db.get(), model);
    ASSERT_TRUE(
        waitUntil([&] { return service->russianAssetStatus() == EmbeddingService::AssetStatus::Missing; }));
    EXPECT_EQ(service->englishAssetStatus(), EmbeddingService::AssetStatus::Missing);
    // What the onboarding screen reads.
    EXPECT_EQ(service->property("russianAssetStatus").toInt(), 1);
    EXPECT_TRUE(service->metaObject()
                    ->property(service->metaObject()->indexOfProperty("englishAssetStatus"))
                    .isWritable());

    // As the onboarding screen asks: it stores "downloading" itself first.
    EXPECT_TRUE(service->setProperty("russianAssetStatus", 2));
    service->requestAssets(QStringLiteral("Cyrillic"));
    EXPECT_EQ(service->russianAssetStatus(), EmbeddingService::AssetStatus::Downloading);
    EXPECT_EQ(service->englishAssetStatus(), EmbeddingService::AssetStatus::Missing);
    ASSERT_TRUE(waitUntil([&] {
        return service->russianAssetStatus() == EmbeddingService::AssetStatus::Available &&
               service->englishAssetStatus() == EmbeddingService::AssetStatus::Available;
    }));
    EXPECT_TRUE(model->hasAssets());
    EXPECT_DOUBLE_EQ(service->assetDownloadProgress(), 1.0);

    const RecordingSegment r = addRecordings({kCat}).first();
    ASSERT_TRUE(awaitTask(service->processRecording(r.id)));
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE embedding IS NOT NULL;"), 1);

    // A repository the hub does not have: the request ends in an error.
    auto other = std::make_shared<ContextualEmbedding>(QStringLiteral("acme/absent"),
                                                       models + QStringLiteral("/acme/absent"));
    auto failing = std::make_unique<EmbeddingService>(store.db.get(), other);
    ASSERT_TRUE(
        waitUntil([&] { return failing->englishAssetStatus() == EmbeddingService::AssetStatus::Missing; }));
    failing->requestEnglishAssets();
    ASSERT_TRUE(
        waitUntil([&] { return failing->englishAssetStatus() == EmbeddingService::AssetStatus::Error; }));
    EXPECT_EQ(failing->russianAssetStatus(), EmbeddingService::AssetStatus::Missing);
    const RecordingSegment plain = addRecordings({kWeather}).first();
    ASSERT_TRUE(awaitTask(failing->processRecording(plain.id)));
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE embedding IS NULL AND "
                                   "model_version = 'NLEmbedding_Hybrid_v1';"),
              1);
    EXPECT_EQ(awaitTask(failing->search(QStringLiteral("sunny"), 20, false, false)).size(), 1);
    qunsetenv("QUELTON_HUB_URL");
}

TEST_F(EmbeddingServiceTest, IndexingLoopRunsBatchesOfTenWithPausesAndSkipsABrokenRecording)
{
    ManualClock clock;
    Clock::setCurrent(&clock);
    auto service = makeService();
    for (int i = 0; i < 24; ++i)
        await(store.db->insertRecording(makeRecording(kStart.addSecs(60 * i), 30, QStringLiteral("video"))));
    const RecordingSegment broken = addRecordings({kBudget}).first();
    sqlExec(store.path,
            qPrintable(QStringLiteral("CREATE TRIGGER broken BEFORE INSERT ON semantic_segments WHEN "
                                      "NEW.recording_id = '%1' BEGIN SELECT RAISE(ABORT, 'broken'); END;")
                           .arg(broken.id)));

    QFuture<void> task = service->startIndexing();
    QFuture<void> again = service->startIndexing(); // the same task, no second loop
    EXPECT_TRUE(service->isIndexingPublished());
    ASSERT_TRUE(waitUntil([&] { return service->indexProcessed() >= 10 || task.isFinished(); }));
    EXPECT_EQ(service->indexTotal(), 25);
    // Nothing more happens until the pause has passed on the clock.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const qint64 afterFirstBatch = service->indexProcessed();
    EXPECT_LE(afterFirstBatch, 10);
    EXPECT_FALSE(task.isFinished());
    // Each advance ends one pause; the broken recording fails once and is
    // then left out, so the loop ends.
    int pauses = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (task.isFinished())
                return true;
            clock.advance(std::chrono::milliseconds(500));
            ++pauses;
            return false;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(service->indexProcessed(), 24);
    EXPECT_FALSE(service->isIndexingPublished());
    EXPECT_EQ(await(store.db->fetchUnembeddedRecordingIDs(10)), QStringList{broken.id});
    EXPECT_GE(pauses, 2);
    EXPECT_TRUE(again.isFinished());
    EXPECT_FALSE(service->indexingTask().has_value());
    EXPECT_DOUBLE_EQ(service->progress(), 24.0 / 25.0);
    Clock::setCurrent(nullptr);
}

TEST_F(EmbeddingServiceTest, ReindexRebuildsTranscriptSegmentsAndKeepsScreenText)
{
    ManualClock clock;
    Clock::setCurrent(&clock);
    auto service = makeService();
    const RecordingSegment audio = addRecordings({kCat}).first();
    const RecordingSegment video = makeRecording(kStart, 30, QStringLiteral("video"));
    await(store.db->insertRecording(video));
    ASSERT_TRUE(awaitTask(service->processRecording(audio.id)));
    const auto written = awaitTask(service->saveOCRSegments(
        video.id,
        {OCRObservation{0, video.id, 0, 3, QStringLiteral("  Quarterly numbers\n"), std::nullopt, 0.9},
         OCRObservation{0, video.id, 3, 30, QStringLiteral("   "), std::nullopt, 0.4}}));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), 2);
    EXPECT_EQ(service->cachedSegmentCount(), 2u);

    service->reindexAll();
    ASSERT_TRUE(service->indexingTask().has_value());
    QFuture<void> task = *service->indexingTask();
    ASSERT_TRUE(waitUntil([&] {
        if (task.isFinished())
            return true;
        clock.advance(std::chrono::milliseconds(500));
        return false;
    }));
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE source_type = 'ocr';"), 1);
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE source_type = 'audio';"), 1);
    const auto cache = service->cachedSegments();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(std::count_if(cache.begin(), cache.end(), [](const auto &e) { return e.sourceType == "ocr"; }),
              1);
    const auto found = awaitTask(service->search(QStringLiteral("quarterly"), 20, false, false));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].text, QStringLiteral("Quarterly numbers"));
    EXPECT_EQ(found[0].sourceType, SegmentSourceType::Ocr);

    // Stopping: flags drop at once, the task still ends.
    service->reindexAll();
    service->stopIndexing();
    EXPECT_FALSE(service->isIndexingPublished());
    EXPECT_FALSE(service->indexingTask().has_value());
    Clock::setCurrent(nullptr);
}

TEST_F(EmbeddingServiceTest, ContextGrowsUntilEnoughWordsOrTheLargestWindow)
{
    auto service = makeService();
    const RecordingSegment r = makeRecording(kStart, 1200, QStringLiteral("audio"));
    await(store.db->insertRecording(r));
    // Ten words at 0 s, ten at 100 s, ten at 600 s (outside ±480 of 0 s).
    for (double at : {0.0, 100.0, 600.0})
        await(store.db->insertTranscript(
            makeTranscript(r.id, at, at + 5, QStringLiteral("w w w w w w w w w w"))));
    const SearchResult hit{
        1, r.id, 0, 1.0, QStringLiteral("own text"), kStart, MatchType::Exact, SegmentSourceType::Audio};
    const auto contexts = awaitTask(service->expandContext({hit}, 15, 300.0));
    EXPECT_EQ(contexts.value(1).split(u' ', Qt::SkipEmptyParts).size(), 20);

    const auto small = awaitTask(service->expandContext({hit}, 5, 300.0));
    EXPECT_EQ(small.value(1).split(u' ', Qt::SkipEmptyParts).size(), 10);
    const auto capped = awaitTask(service->expandContext({hit}, 1000, 300.0));
    EXPECT_EQ(capped.value(1).split(u' ', Qt::SkipEmptyParts).size(), 20); // ±480 s is the last window

    SearchResult silent = hit;
    silent.id = 2;
    silent.absoluteTime = kStart.addSecs(100000);
    EXPECT_EQ(awaitTask(service->expandContext({silent}, 300, 300.0)).value(2), QStringLiteral("own text"));
    EXPECT_TRUE(awaitTask(service->expandContext({}, 300, 300.0)).isEmpty());
}

TEST(EmbeddingAssetStatus, TextsRoundTripExactly)
{
    using Status = EmbeddingService::AssetStatus;
    for (Status s : {Status::Available, Status::Missing, Status::Downloading, Status::Error})
        EXPECT_EQ(EmbeddingService::assetStatusFromText(EmbeddingService::assetStatusText(s)), s);
    EXPECT_EQ(EmbeddingService::assetStatusText(Status::Downloading), QStringLiteral("Downloading..."));
    EXPECT_FALSE(EmbeddingService::assetStatusFromText(QStringLiteral("Downloading")).has_value());
    EXPECT_FALSE(EmbeddingService::assetStatusFromText(QStringLiteral("available")).has_value());
}
