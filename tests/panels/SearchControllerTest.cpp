// The timeline's search and Ask AI on real services: exact search over a
// real database, a superseded search whose late results are dropped, Ask AI
// answered by a scripted chat model, opening a hit from the search-only
// window; and the overlay window's Escape and focus rules.
#include "timeline/SearchController.h"
#include "AskAITestSupport.h"
#include "AssistantTestSupport.h"
#include "assistant/AskAIManager.h"
#include "assistant/ModelService.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "index/EmbeddingService.h"
#include "support/TestSupport.h"
#include "timeline/panels/TimelineOverlayWindow.h"

#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

class Search : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::startWithoutModels();
        record = test::makeRecordFixture();
        record.addSegment(record.audioID, 5, QStringLiteral("the quarterly budget review"));
        record.addSegment(record.screenID, 10, QStringLiteral("Budget spreadsheet"), QStringLiteral("ocr"));
        embeddings = std::make_unique<EmbeddingService>(record.database.get());
    }
    void TearDown() override
    {
        controller.reset();
        manager.reset();
        models.reset();
        Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
        qunsetenv("QUELTON_HUB_URL");
    }
    void start(const QStringList &script = {})
    {
        const ModelCatalogEntry entry = test::testEntry(QStringLiteral("tests/scripted"), true);
        if (!script.isEmpty())
            test::installScriptedModel(entry.id, script);
        ModelService::Options options;
        options.catalogPath = test::writeCatalog({entry});
        options.modelThreads = 2;
        models = std::make_unique<ModelService>(options);
        test::await(models->refreshDownloadStates());
        if (!script.isEmpty()) {
            models->setChatModelID(entry.id);
            models->loadModel(entry);
            ASSERT_TRUE(
                test::waitUntil([&] { return models->loadState(entry.id) == ModelLoadState::loaded(); }));
        }
        manager = std::make_unique<AskAIManager>(embeddings.get(), models.get(), record.database.get());
        controller = std::make_unique<SearchController>(
            SearchController::Services{embeddings.get(), models.get(), manager.get(), nullptr});
    }

    test::RecordFixture record;
    std::unique_ptr<EmbeddingService> embeddings;
    std::unique_ptr<ModelService> models;
    std::unique_ptr<AskAIManager> manager;
    std::unique_ptr<SearchController> controller;
};

} // namespace

TEST_F(Search, ExactSearchAndASupersededSearch)
{
    start();
    controller->performSearch(); // empty text: nothing
    EXPECT_FALSE(controller->isSearching());

    controller->setSearchText(QStringLiteral("budget"));
    controller->performSearch();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isSearching(); }));
    ASSERT_EQ(controller->searchResults().size(), 2);
    EXPECT_EQ(controller->searchResults().first().sourceType, SegmentSourceType::Ocr); // newest first

    // Two searches back to back: only the second one's results ever show.
    qsizetype largest = 0;
    QObject::connect(controller.get(), &SearchController::changed,
                     [&] { largest = std::max(largest, controller->searchResults().size()); });
    controller->setSearchText(QStringLiteral("nothing like this"));
    controller->performSearch();
    controller->setSearchText(QStringLiteral("quarterly"));
    controller->performSearch();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isSearching(); }));
    ASSERT_EQ(controller->searchResults().size(), 1);
    EXPECT_EQ(controller->searchResults().first().recordingID, record.audioID);
    EXPECT_LE(largest, 2);
}

TEST_F(Search, AskAIStreamsTheAnswerAndItsCitations)
{
    start({QStringLiteral("<tool_call>\n{\"name\": \"search_recordings\", \"arguments\": {\"query\": "
                          "\"budget\"}}\n</tool_call>"),
           QStringLiteral("<final_answer>It was reviewed [1].</final_answer>")});
    ASSERT_TRUE(controller->hasLoadedChatModel());
    controller->setSearchMode(SearchMode::askAI);
    EXPECT_EQ(controller->searchMode(), SearchMode::askAI);
    controller->setSearchText(QStringLiteral("when was the budget reviewed?"));
    controller->askAI();
    EXPECT_TRUE(controller->isAskAIGenerating());
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isAskAIGenerating(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(controller->askAIErrorMessage().isNull()) << controller->askAIErrorMessage().toStdString();
    EXPECT_FALSE(controller->askAICitations().isEmpty());
    EXPECT_EQ(controller->askAIAnswer(), QStringLiteral("It was reviewed [1]."));
}

TEST_F(Search, AskAIWithoutAModelSaysSo)
{
    start();
    EXPECT_FALSE(controller->hasLoadedChatModel());
    controller->setSearchMode(SearchMode::askAI); // refused without a model
    EXPECT_EQ(controller->searchMode(), SearchMode::search);
    controller->setSearchText(QStringLiteral("anything"));
    controller->askAI();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isAskAIGenerating(); }));
    EXPECT_EQ(controller->askAIErrorMessage(),
              QStringLiteral("No chat model is loaded. Load one in Settings → Models first."));
}

TEST_F(Search, OpeningAHitFromTheSearchOnlyWindow)
{
    start();
    controller->setSearchOnlyMode(true);
    controller->setSearchText(QStringLiteral("budget"));
    QStringList calls;
    controller->setOnTimelineWillStart([&] { calls << QStringLiteral("willStart"); });
    controller->setOnTimelineStart([&] { calls << QStringLiteral("start"); });
    SearchResult hit;
    hit.recordingID = record.screenID;
    hit.absoluteTime = record.start.addSecs(130);
    hit.sourceType = SegmentSourceType::Ocr;
    controller->openSearchResult(hit);
    EXPECT_EQ(calls, QStringList{QStringLiteral("willStart")}); // the timeline starts on a later turn
    ASSERT_TRUE(test::waitUntil([&] { return calls.size() == 2; }));
    EXPECT_FALSE(controller->searchOnlyMode());
    EXPECT_EQ(controller->searchOCRHighlightQuery(), QStringLiteral("budget"));
}

TEST(OverlayWindow, EscapeGoesToTheContentFirstAndFocusLossHasAGracePeriod)
{
    ManualClock clock(QDateTime(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC));
    Clock::setCurrent(&clock);
    int closes = 0;
    TimelineOverlayWindow window(QRect(0, 0, 700, 700), true, [&] { ++closes; });
    int open = 2; // say, the calendar and a panel
    window.setEscapeHandler([&] { return open > 0 ? (--open, true) : false; });
    for (int i = 0; i < 3; ++i) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &escape);
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(closes, 1);

    window.handleFocusLost(); // never had the focus: closes at once
    EXPECT_EQ(closes, 2);
    window.handleFocusGained();
    clock.advance(std::chrono::milliseconds(390));
    window.handleFocusLost();
    EXPECT_EQ(closes, 2); // within the grace period
    window.handleFocusGained();
    clock.advance(std::chrono::milliseconds(400));
    window.handleFocusLost();
    EXPECT_EQ(closes, 3);
    window.setSearchOnly(false);
    window.handleFocusLost(); // full mode: never
    EXPECT_EQ(closes, 3);
    Clock::setCurrent(nullptr);
}
