// The agent turn's tools against a real database and the real search.
#include "assistant/AskAIAgentTurn.h"
#include "AskAITestSupport.h"
#include "assistant/AskAIError.h"
#include "index/EmbeddingService.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

const QString budgetText = QStringLiteral("Лимит вызовов инструментов исчерпан — ответь на вопрос "
                                          "пользователя сейчас, используя только уже собранную "
                                          "информацию, и прямо скажи, если не уверен полностью.");

class AskAIAgentTurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The embedding model is not installed and cannot be fetched: the
        // search has exact hits only.
        qputenv("QUELTON_HUB_URL", "http://127.0.0.1:9/");
        m_record = test::makeRecordFixture();
        m_embedding = std::make_unique<EmbeddingService>(m_record.database.get());
        m_turn = std::make_unique<AskAIAgentTurn>(m_embedding.get(), m_record.database.get());
    }

    QString call(const QString &name, const QJsonObject &arguments)
    {
        return test::awaitTask(m_turn->handleToolCall(name, arguments));
    }
    QString search(const QString &query) { return call("search_recordings", {{"query", query}}); }

    test::RecordFixture m_record;
    std::unique_ptr<EmbeddingService> m_embedding;
    std::unique_ptr<AskAIAgentTurn> m_turn;
};

} // namespace

TEST(AskAITools, DefinitionsInOrderWithOneRequiredParameterEach)
{
    const auto &tools = AskAIAgentTurn::makeTools();
    ASSERT_EQ(tools.size(), 3);
    const QStringList names{tools[0].name, tools[1].name, tools[2].name};
    EXPECT_EQ(names, (QStringList{"search_recordings", "expand_context", "get_screen_text"}));
    const QList<QPair<QString, QString>> parameters{
        {"query", "string"}, {"citationNumber", "integer"}, {"citationNumber", "integer"}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tools[i].parameters.size(), 1);
        EXPECT_EQ(tools[i].parameters[0].name, parameters[i].first);
        EXPECT_EQ(tools[i].parameters[0].type, parameters[i].second);
        const auto schema = QJsonDocument::fromJson(tools[i].schemaJson()).object();
        EXPECT_EQ(schema["function"].toObject()["parameters"].toObject()["required"].toArray(),
                  QJsonArray{parameters[i].first});
    }
    EXPECT_TRUE(tools[2].description.endsWith("либо запись ещё не обработана OCR."));
}

TEST_F(AskAIAgentTurnTest, SearchNumbersCitationsAcrossCalls)
{
    for (int i = 0; i < 3; ++i)
        m_record.addSegment(m_record.audioID, 10 + i * 10, QStringLiteral("бюджет часть %1").arg(i));
    m_record.addSegment(m_record.screenID, 5, "релиз на экране", "ocr");
    m_record.addSegment(m_record.audioID, 50, "релиз голосом");

    const QString first = search("бюджет");
    EXPECT_TRUE(first.startsWith("Найдено результатов: 3:\n[1] (")) << first.toStdString();
    EXPECT_EQ(first.count('\n'), 3);
    EXPECT_EQ(m_turn->citations().size(), 3);

    EXPECT_EQ(search("нет такого"),
              "Ничего не найдено по запросу «нет такого». Попробуй другую формулировку или "
              "ответь, что не удалось найти информацию.");
    EXPECT_EQ(m_turn->citations().size(), 3);

    const QString second = search("релиз");
    const QStringList lines = second.split('\n');
    ASSERT_EQ(lines.size(), 3) << second.toStdString();
    EXPECT_EQ(lines[0], "Найдено результатов: 2:");
    EXPECT_TRUE(lines[1].startsWith("[4] (") && lines[2].startsWith("[5] ("));
    EXPECT_TRUE(second.contains(", экран (OCR), точное совпадение) релиз на экране"));
    EXPECT_TRUE(second.contains(", аудио, точное совпадение) релиз голосом"));
    EXPECT_EQ(m_turn->citations().size(), 5);

    // The line's time is the recording's start plus the segment's offset, local time.
    const SearchResult &screenHit = m_turn->citations()[3].sourceType == SegmentSourceType::Ocr
                                        ? m_turn->citations()[3]
                                        : m_turn->citations()[4];
    EXPECT_EQ(screenHit.absoluteTime, m_record.start.addSecs(125));
    EXPECT_EQ(AskAIAgentTurn::formatCitationLine(1, screenHit, 7),
              "[9] (" + screenHit.absoluteTime.toLocalTime().toString("dd.MM HH:mm") +
                  ", экран (OCR), точное совпадение) релиз на экране");
}

TEST_F(AskAIAgentTurnTest, CitationNumbersOutOfRangeAnswerText)
{
    for (const qint64 n : {0LL, -3LL, 1LL}) {
        const QString expected =
            QStringLiteral("Цитаты [%1] не существует. Сначала вызови search_recordings.").arg(n);
        EXPECT_EQ(call("expand_context", {{"citationNumber", double(n)}}), expected);
        EXPECT_EQ(call("get_screen_text", {{"citationNumber", double(n)}}), expected);
    }
}

TEST_F(AskAIAgentTurnTest, ExpandContextJoinsTranscriptsAroundTheHit)
{
    m_record.addSegment(m_record.audioID, 20, "ключевая фраза");
    m_record.addTranscript(m_record.audioID, 15, 19, "до этого");
    m_record.addTranscript(m_record.audioID, 20, 24, "ключевая фраза");
    m_record.addTranscript(m_record.audioID, 25, 29, "после этого");
    search("ключевая");
    EXPECT_EQ(call("expand_context", {{"citationNumber", 1}}),
              "Расширенный контекст для [1]:\nдо этого ключевая фраза после этого");
}

TEST_F(AskAIAgentTurnTest, ScreenTextAroundTheCitedMoment)
{
    // Screen recording starts at +120 s; the hit lies 30 s into it.
    m_record.addSegment(m_record.screenID, 30, "экранный заголовок", "ocr");
    m_record.addScreenText(m_record.screenID, 5, 11,
                           "за 25 секунд до, кончилось за 19");                    // touches the window
    m_record.addScreenText(m_record.screenID, 2, 9, "кончилось за 21 секунду до"); // outside
    m_record.addScreenText(m_record.screenID, 28, 40, "в тот же момент");
    m_record.addScreenText(m_record.screenID, 50, 52, "ровно через 20 секунд");
    m_record.addSegment(m_record.audioID, 30, "экранный звук");
    search("экранный");
    ASSERT_EQ(m_turn->citations().size(), 2);
    const int screenNumber = m_turn->citations()[0].sourceType == SegmentSourceType::Ocr ? 1 : 2;
    EXPECT_EQ(
        call("get_screen_text", {{"citationNumber", screenNumber}}),
        QStringLiteral("Текст с экрана рядом с [%1]: за 25 секунд до, кончилось за 19 / в тот же момент / "
                       "ровно через 20 секунд")
            .arg(screenNumber));
    EXPECT_EQ(call("get_screen_text", {{"citationNumber", 3 - screenNumber}}),
              QStringLiteral("На момент цитаты [%1] нет видеозаписи экрана (например, это была запись только "
                             "звука) — текста с экрана нет.")
                  .arg(3 - screenNumber));
}

TEST_F(AskAIAgentTurnTest, ScreenRecordingWithoutTextNearby)
{
    m_record.addSegment(m_record.screenID, 30, "пустой экран", "ocr");
    m_record.addScreenText(m_record.screenID, 55, 58, "далеко");
    search("пустой");
    EXPECT_EQ(
        call("get_screen_text", {{"citationNumber", 1}}),
        "Текст с экрана вокруг цитаты [1] не найден — либо экран не показывал распознаваемого текста в этот "
        "момент, либо эта запись ещё не обработана OCR.");
}

TEST_F(AskAIAgentTurnTest, BudgetCountsEveryCallIncludingUnknownNames)
{
    for (int i = 1; i <= 6; ++i) {
        const QString result = i % 2 ? call("open_browser", {}) : search("ничего");
        if (i % 2) {
            EXPECT_EQ(result, "Неизвестный инструмент «open_browser».");
        }
    }
    for (int i = 7; i <= 9; ++i)
        EXPECT_EQ(search("ничего"), budgetText) << "call " << i;
    try {
        search("ничего");
        FAIL() << "the 10th call must fail";
    } catch (const AskAIError &e) {
        EXPECT_EQ(e.kind(), AskAIError::Kind::ToolCallBudgetExceeded);
        EXPECT_EQ(e.description(), "The model kept calling tools past the safety limit without answering.");
    }
    EXPECT_EQ(m_turn->toolCallCount(), 10);
}

TEST_F(AskAIAgentTurnTest, ArgumentsAreCheckedBeforeTheyReachTheStore)
{
    struct Case
    {
        const char *name;
        QString tool;
        QJsonObject arguments;
    };
    const Case cases[] = {
        {"no query", "search_recordings", {}},
        {"query not text", "search_recordings", {{"query", 5}}},
        {"query too long", "search_recordings", {{"query", QString(1001, 'a')}}},
        {"number as text", "expand_context", {{"citationNumber", "1"}}},
        {"fraction", "get_screen_text", {{"citationNumber", 1.5}}},
        {"huge", "get_screen_text", {{"citationNumber", 1e300}}},
        {"no number", "expand_context", {{"citation", 1}}},
    };
    for (const auto &c : cases) {
        AskAIAgentTurn turn(m_embedding.get(), m_record.database.get());
        try {
            test::awaitTask(turn.handleToolCall(c.tool, c.arguments));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const AskAIError &e) {
            EXPECT_EQ(e.kind(), AskAIError::Kind::InvalidToolArguments) << c.name;
        }
        EXPECT_EQ(turn.toolCallCount(), 1) << "the call counts against the budget";
    }
    // Extra keys are ignored; the turn text is emptied at every call.
    m_turn->appendTurnText("before the call");
    EXPECT_TRUE(search("ничего").startsWith("Ничего не найдено"));
    EXPECT_TRUE(m_turn->currentTurnText().isEmpty());
    EXPECT_TRUE(
        call("search_recordings", {{"query", "ничего"}, {"limit", 1000}}).startsWith("Ничего не найдено"));
}
