// The models tab's Ask AI test on the real pipeline: a scripted chat model
// that searches and then answers, and a chosen model that is not loaded.
#include "AskAITestSupport.h"
#include "AssistantTestSupport.h"
#include "assistant/AskAIManager.h"
#include "assistant/ModelService.h"
#include "core/Preferences.h"
#include "index/EmbeddingService.h"
#include "settings/AskAITestViewModel.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace quelton;
using Kind = AskAITestViewModel::Entry::Kind;

namespace {

class AskAITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::startWithoutModels();
        record = test::makeRecordFixture();
        embeddings = std::make_unique<EmbeddingService>(record.database.get());
    }
    void TearDown() override
    {
        tab.reset();
        manager.reset();
        models.reset();
        Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
        qunsetenv("QUELTON_HUB_URL");
    }
    void start(const QStringList &steps, bool load)
    {
        const ModelCatalogEntry entry = test::testEntry(QStringLiteral("tests/scripted"), true);
        test::installScriptedModel(entry.id, steps);
        ModelService::Options options;
        options.catalogPath = test::writeCatalog({entry});
        options.modelThreads = 2;
        models = std::make_unique<ModelService>(options);
        test::await(models->refreshDownloadStates());
        models->setChatModelID(entry.id);
        if (load) {
            models->loadModel(entry);
            ASSERT_TRUE(
                test::waitUntil([&] { return models->loadState(entry.id) == ModelLoadState::loaded(); }));
        }
        manager = std::make_unique<AskAIManager>(embeddings.get(), models.get(), record.database.get());
        tab = std::make_unique<AskAITestViewModel>(manager.get(), models.get());
    }
    bool ask(const QString &question)
    {
        tab->setQuery(question);
        tab->runAskAI();
        return test::waitUntil([&] { return !tab->isRunning(); }, std::chrono::seconds(60));
    }

    test::RecordFixture record;
    std::unique_ptr<EmbeddingService> embeddings;
    std::unique_ptr<ModelService> models;
    std::unique_ptr<AskAIManager> manager;
    std::unique_ptr<AskAITestViewModel> tab;
};

} // namespace

TEST_F(AskAITest, StepsOfARunThatSearchesThenAnswers)
{
    start({QStringLiteral("<tool_call>\n{\"name\": \"search_recordings\", \"arguments\": {\"query\": "
                          "\"release\"}}\n</tool_call>"),
           QStringLiteral("Found it. <final_answer>The release shipped.</final_answer>")},
          true);
    ASSERT_TRUE(ask(QStringLiteral("  when did the release ship?  ")));
    EXPECT_TRUE(tab->errorMessage().isEmpty()) << tab->errorMessage().toStdString();
    EXPECT_EQ(tab->query(), QStringLiteral("  when did the release ship?  ")); // kept as typed
    const auto &steps = tab->transcript();
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps.first().kind, Kind::ToolCall);
    EXPECT_EQ(steps.first().toolName, QStringLiteral("search_recordings"));
    // The streamed chunks of the second round grow one entry.
    EXPECT_EQ(steps[1].kind, Kind::AnswerText);
    EXPECT_TRUE(steps[1].text.contains(QStringLiteral("<final_answer>")));
    EXPECT_EQ(steps.last().kind, Kind::FinalAnswer);
    EXPECT_EQ(steps.last().text, QStringLiteral("The release shipped."));
    EXPECT_EQ(steps.size(), 3);
}

TEST_F(AskAITest, AChosenModelThatIsNotLoadedEndsWithTheReason)
{
    start({QStringLiteral("unused")}, false);
    EXPECT_TRUE(tab->hasChatModel());
    tab->setQuery(QStringLiteral(" \n "));
    EXPECT_FALSE(tab->canAsk());
    ASSERT_TRUE(ask(QStringLiteral("anything")));
    EXPECT_EQ(tab->errorMessage(),
              QStringLiteral("No chat model is loaded. Load one in Settings → Models first."));
    EXPECT_TRUE(tab->transcript().isEmpty());
    EXPECT_TRUE(tab->canAsk());
}

TEST(AskAITestTexts, CitesAndToolLines)
{
    EXPECT_TRUE(AskAITestViewModel::citesText({}).isEmpty());
    EXPECT_EQ(AskAITestViewModel::citesText({3, 1}), QStringLiteral("· cites [3], [1]"));
    AskAITestViewModel::Entry call;
    call.toolName = QStringLiteral("search_recordings");
    call.arguments = QStringLiteral("query: string(\"x\")");
    EXPECT_EQ(AskAITestViewModel::toolCallLine(call),
              QStringLiteral("search_recordings(query: string(\"x\"))"));
}
