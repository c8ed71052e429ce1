// Ask AI questions answered by scripted chat models: the event stream, the
// budget, citations, the final answer, cancelling and quitting mid-turn.
#include "assistant/AskAIManager.h"
#include "AskAITestSupport.h"
#include "AssistantTestSupport.h"
#include "assistant/ModelService.h"
#include "core/Preferences.h"
#include "index/EmbeddingService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <future>

using namespace quelton;

namespace {

QString callText(const QString &name, const QString &arguments)
{
    return "<tool_call>\n{\"name\": \"" + name + "\", \"arguments\": " + arguments + "}\n</tool_call>";
}
QString searchCall(const QString &query)
{
    return callText("search_recordings", "{\"query\": \"" + query + "\"}");
}

std::vector<AskAIEvent::Kind> kinds(const AskAIStream &stream)
{
    std::vector<AskAIEvent::Kind> out;
    for (const auto &e : stream.events())
        out.push_back(e.kind);
    return out;
}

class AskAIManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::startWithoutModels();
        m_record = test::makeRecordFixture();
        m_embedding = std::make_unique<EmbeddingService>(m_record.database.get());
    }
    void TearDown() override
    {
        m_manager.reset();
        m_models.reset();
        Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
    }

    // A model service whose chosen chat model follows `steps`, loaded.
    void useScript(const QStringList &steps)
    {
        const ModelCatalogEntry entry = test::testEntry(QStringLiteral("tests/scripted"), true);
        test::installScriptedModel(entry.id, steps);
        ModelService::Options options;
        options.catalogPath = test::writeCatalog({entry});
        options.modelThreads = 2;
        m_models = std::make_unique<ModelService>(options);
        test::await(m_models->refreshDownloadStates());
        m_models->setChatModelID(entry.id);
        m_models->loadModel(entry);
        ASSERT_TRUE(test::waitUntil([&] { return m_models->loadState(entry.id) == ModelLoadState::loaded(); },
                                    std::chrono::seconds(120)))
            << m_models->loadState(entry.id).message.toStdString();
        m_manager =
            std::make_unique<AskAIManager>(m_embedding.get(), m_models.get(), m_record.database.get());
    }

    std::unique_ptr<AskAIStream> askAndWait(const QString &question)
    {
        auto stream = m_manager->ask(question);
        EXPECT_TRUE(test::waitUntil([&] { return stream->isEnded(); }, std::chrono::seconds(180)));
        return stream;
    }

    test::RecordFixture m_record;
    std::unique_ptr<EmbeddingService> m_embedding;
    std::unique_ptr<ModelService> m_models;
    std::unique_ptr<AskAIManager> m_manager;
};

using K = AskAIEvent::Kind;

} // namespace

TEST(AskAIText, SystemPromptIsSevenParagraphs)
{
    const QString prompt = AskAIManager::systemPrompt();
    EXPECT_EQ(prompt.split("\n\n").size(), 7);
    EXPECT_FALSE(prompt.endsWith('\n'));
    EXPECT_TRUE(prompt.endsWith("Отвечай на том языке, на котором задан вопрос пользователя."));
    const auto settings = AskAIManager::generationSettings();
    EXPECT_FALSE(settings.maxTokens.has_value());
    EXPECT_FLOAT_EQ(settings.temperature, 0.6f);
}

TEST(AskAIText, FinalAnswerAndCitedNumbers)
{
    struct Case
    {
        const char *text;
        const char *answer;
    };
    const Case cases[] = {
        {"  plain answer\n", "plain answer"},
        {"thinking <final_answer> the answer </final_answer> trailing", "the answer"},
        {"<FINAL_ANSWER>\nopen ended [2] then [1] and [2]\n", "open ended [2] then [1] and [2]"},
        {"<final_answer>a</Final_Answer><final_answer>b</final_answer>", "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AskAIManager::extractFinalAnswer(c.text), c.answer) << c.text;
    EXPECT_EQ(
        AskAIManager::extractCitedNumbers("[2] then [1] and [2], [x], [ 3], [99999999999999999999] [7]"),
        (QList<qint64>{2, 1, 7}));
}

TEST(AskAIText, ToolArgumentsRenderKindAndValue)
{
    QList<QPair<QString, QJsonValue>> arguments;
    arguments.append({"query", QJsonValue("бюджет")});
    arguments.append({"citationNumber", QJsonValue(3)});
    arguments.append({"ratio", QJsonValue(2.5)});
    arguments.append({"flag", QJsonValue(true)});
    arguments.append({"none", QJsonValue(QJsonValue::Null)});
    arguments.append({"list", QJsonValue(QJsonArray{1, "a"})});
    EXPECT_EQ(AskAIManager::formatToolArguments(arguments),
              (QStringList{"query: string(\"бюджет\")", "citationNumber: int(3)", "ratio: double(2.5)",
                           "flag: bool(true)", "none: null", "list: array([1,\"a\"])"}));
}

TEST_F(AskAIManagerTest, NoLoadedChatModelEndsWithoutAnyEvent)
{
    const ModelCatalogEntry entry = test::testEntry(QStringLiteral("tests/absent"));
    ModelService::Options options;
    options.catalogPath = test::writeCatalog({entry});
    m_models = std::make_unique<ModelService>(options);
    m_manager = std::make_unique<AskAIManager>(m_embedding.get(), m_models.get(), m_record.database.get());
    for (const QString &chosen : {QString(), QStringLiteral("tests/not-in-catalogue"), entry.id}) {
        m_models->setChatModelID(chosen);
        m_models->loadModel(entry); // fails: nothing on disk
        ASSERT_TRUE(test::waitUntil(
            [&] { return m_models->loadState(entry.id).kind != ModelLoadState::Kind::Loading; },
            std::chrono::seconds(120)));
        auto stream = askAndWait("что было?");
        EXPECT_TRUE(stream->events().isEmpty());
        EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Failed);
        EXPECT_EQ(stream->end().error, "No chat model is loaded. Load one in Settings → Models first.");
    }
}

TEST_F(AskAIManagerTest, AnswerWithoutToolsOrTags)
{
    useScript({"  Просто ответ без тегов.\n"});
    auto stream = askAndWait("привет");
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Finished) << stream->end().error.toStdString();
    ASSERT_EQ(kinds(*stream), (std::vector<K>{K::AnswerChunk, K::FinalAnswer}));
    EXPECT_EQ(stream->events()[0].text, "  Просто ответ без тегов.\n");
    EXPECT_EQ(stream->events()[1].text, "Просто ответ без тегов.");
    EXPECT_TRUE(stream->events()[1].citedNumbers.isEmpty());
}

TEST_F(AskAIManagerTest, TwoSearchesThenACitedAnswer)
{
    for (int i = 0; i < 3; ++i)
        m_record.addSegment(m_record.audioID, 10 + i * 10, QStringLiteral("бюджет %1").arg(i));
    m_record.addSegment(m_record.audioID, 50, "релиз один");
    m_record.addSegment(m_record.screenID, 5, "релиз два", "ocr");
    useScript({"Сначала поищу. " + searchCall("бюджет"), searchCall("релиз"),
               "Черновик <FINAL_ANSWER>\nБюджет [2], релиз [4], снова [2] и [7]\n"});
    auto stream = askAndWait("что с бюджетом и релизом?");
    ASSERT_EQ(stream->end().kind, StreamEnd::Kind::Finished) << stream->end().error.toStdString();
    ASSERT_EQ(kinds(*stream), (std::vector<K>{K::AnswerChunk, K::ToolCall, K::Citations, K::ToolCall,
                                              K::Citations, K::AnswerChunk, K::FinalAnswer}));
    const auto &events = stream->events();
    EXPECT_EQ(events[0].text, "Сначала поищу. ");
    EXPECT_EQ(events[1].toolName, "search_recordings");
    EXPECT_EQ(events[1].toolArguments, "query: string(\"бюджет\")");
    EXPECT_TRUE(events[1].toolResult.startsWith("Найдено результатов: 3:\n[1] "));
    EXPECT_EQ(events[2].citations.size(), 3);
    EXPECT_TRUE(events[3].toolResult.startsWith("Найдено результатов: 2:\n[4] "));
    EXPECT_EQ(events[4].citations.size(), 5);
    EXPECT_EQ(events[4].citations.mid(0, 3), events[2].citations) << "earlier numbers never change";
    EXPECT_EQ(events[6].text, "Бюджет [2], релиз [4], снова [2] и [7]");
    EXPECT_EQ(events[6].citedNumbers, (QList<qint64>{2, 4})) << "7 has no citation and is dropped";
}

TEST_F(AskAIManagerTest, TenthToolCallEndsTheQuestion)
{
    QStringList steps;
    for (int i = 0; i < 10; ++i)
        steps.append(i == 3 ? callText("open_browser", "{\"url\": \"http://example.com\"}")
                            : searchCall(QStringLiteral("запрос %1").arg(i)));
    useScript(steps);
    auto stream = askAndWait("ищи без конца");
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Failed);
    EXPECT_EQ(stream->end().error, "The model kept calling tools past the safety limit without answering.");
    std::vector<K> expected;
    for (int i = 0; i < 9; ++i)
        expected.insert(expected.end(), {K::ToolCall, K::Citations});
    EXPECT_EQ(kinds(*stream), expected);
    EXPECT_EQ(stream->events()[6].toolResult, "Неизвестный инструмент «open_browser».");
    for (int call = 7; call <= 9; ++call)
        EXPECT_TRUE(stream->events()[(call - 1) * 2].toolResult.startsWith("Лимит вызовов")) << call;
}

TEST_F(AskAIManagerTest, MalformedCallIsTextAndUndecodableArgumentsFail)
{
    useScript(
        {"<tool_call>\n{\"name\": \"search_recordings\", \"arguments\": {\"query\": \n</tool_call> ответ"});
    auto broken = askAndWait("вопрос");
    EXPECT_EQ(broken->end().kind, StreamEnd::Kind::Finished) << broken->end().error.toStdString();
    ASSERT_FALSE(broken->events().isEmpty());
    EXPECT_EQ(broken->events().back().kind, K::FinalAnswer);
    EXPECT_TRUE(broken->events().back().text.contains("ответ"));

    m_manager.reset();
    useScript({callText("search_recordings", "{\"text\": \"бюджет\"}")});
    auto undecodable = askAndWait("вопрос");
    EXPECT_EQ(undecodable->end().kind, StreamEnd::Kind::Failed);
    EXPECT_TRUE(undecodable->end().error.contains("\"query\" is missing"))
        << undecodable->end().error.toStdString();
    EXPECT_TRUE(undecodable->events().isEmpty());
}

// The database is held busy, so the search of the first tool call waits:
// the worker sits in its hop to the GUI thread.
class BlockedDatabase
{
public:
    explicit BlockedDatabase(DatabaseManager &database)
    {
        database.run([gate = m_gate.get_future().share()](Connection &) { gate.wait(); });
    }
    ~BlockedDatabase() { release(); }
    void release()
    {
        if (!m_released)
            m_gate.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_gate;
    bool m_released = false;
};

TEST_F(AskAIManagerTest, CancelMidTurnEndsAtOnce)
{
    useScript({searchCall("бюджет"), "<final_answer>никогда</final_answer>"});
    BlockedDatabase blocked(*m_record.database);
    auto stream = m_manager->ask("вопрос");
    // The tool call has reached the GUI thread; its search waits.
    ASSERT_TRUE(test::waitUntil([&] { return stream->isToolCallRunning(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(stream->isEnded());
    stream->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return stream->isEnded(); }, std::chrono::seconds(120)));
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Cancelled);
    EXPECT_FALSE(m_models->jobQueue().isBusy("tests/scripted"));
    blocked.release();
}

TEST_F(AskAIManagerTest, QuittingMidTurnDoesNotWaitForTheTool)
{
    useScript({searchCall("бюджет"), "<final_answer>никогда</final_answer>"});
    BlockedDatabase blocked(*m_record.database);
    auto stream = m_manager->ask("вопрос");
    ASSERT_TRUE(test::waitUntil([&] { return stream->isToolCallRunning(); }, std::chrono::seconds(120)));
    m_manager.reset(); // returns although the tool call never finished
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Cancelled);
    m_models.reset();
    blocked.release();
    test::await(m_record.database->run([](Connection &) {})); // the search may finish now: nothing breaks
    EXPECT_EQ(stream->events().size(), 0);
}
