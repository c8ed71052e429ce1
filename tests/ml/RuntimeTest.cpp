// The runtime glue on real model folders (tokenizer, chat template, weights):
// streamed text and tool calls, tool dispatch, limits, cancellation, exclusive
// access, and the text encoder.
#include "MlTestSupport.h"

#include "ml/MlError.h"
#include "ml/runtime/ChatSession.h"
#include "ml/runtime/LanguageModel.h"
#include "ml/runtime/TextEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestSupport.h"

#include <mutex>
#include <thread>

using namespace quelton::ml;
using quelton::ml::test::fixtureModels;

namespace {

// The test tool's schema as the assistant hands it over.
Json assignTaskTool()
{
    Json parameters = {{"type", "object"},
                       {"properties",
                        {{"assignee", {{"type", "string"}, {"description", "Who should do the task"}}},
                         {"task", {{"type", "string"}, {"description", "What needs to be done"}}}}},
                       {"required", {"assignee", "task"}}};
    return Json::array({{{"type", "function"},
                         {"function",
                          {{"name", "assign_task"},
                           {"description", "Assign an action item to a person mentioned in the message"},
                           {"parameters", parameters}}}}});
}

struct Collected
{
    std::string text;
    std::vector<ToolCall> calls;
    size_t textEvents = 0;
    EventSink sink()
    {
        return [this](const GenerationEvent &event) {
            if (event.kind == GenerationEvent::Kind::Text) {
                text += event.text;
                ++textEvents;
            } else {
                calls.push_back(event.toolCall);
            }
        };
    }
};

GenerationSettings seeded()
{
    GenerationSettings settings;
    settings.seed = 7;
    return settings;
}

} // namespace

TEST(LanguageModelTest, streamsAToolCallWithoutLeakingTags)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-tool", {.threads = 2});
    Collected out;
    const auto summary =
        model->generate("Bob, please ship the release.", assignTaskTool(), seeded(), out.sink());
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0].name, "assign_task");
    EXPECT_EQ(out.calls[0].arguments, Json({{"assignee", "Bob"}, {"task", "Ship the release"}}));
    EXPECT_EQ(out.text.find("tool_call"), std::string::npos) << out.text;
    EXPECT_EQ(summary.stopReason, StopReason::EndToken);
    EXPECT_EQ(summary.generatedTokens, 3u);
}

TEST(LanguageModelTest, stopsAtTheTokenLimit)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-loop", {.threads = 3});
    for (size_t limit : {size_t(1), size_t(7), size_t(512)}) {
        auto settings = seeded();
        settings.maxTokens = limit;
        Collected out;
        const auto summary = model->generate("hi", Json(), settings, out.sink());
        EXPECT_EQ(out.text, std::string(limit, 'a'));
        EXPECT_EQ(summary.stopReason, StopReason::MaxTokens);
        EXPECT_TRUE(out.calls.empty());
    }
}

TEST(LanguageModelTest, cancellationStopsBetweenTokens)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-loop", {.threads = 2});
    std::stop_source stop;
    Collected out;
    auto sink = out.sink();
    try {
        model->generate(
            "hi", Json(), seeded(),
            [&](const GenerationEvent &event) {
                sink(event);
                if (out.text.size() == 3)
                    stop.request_stop();
            },
            stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const MlError &error) {
        EXPECT_EQ(error.code(), MlErrorCode::Cancelled);
    }
    EXPECT_EQ(out.text, "aaa");
    // The model stays usable.
    auto settings = seeded();
    settings.maxTokens = 2;
    Collected again;
    model->generate("hi", Json(), settings, again.sink());
    EXPECT_EQ(again.text, "aa");
}

// Generations on one model run one after another: each one's pieces of text arrive as one
// unbroken run, never interleaved with another's, and each is whole.
TEST(LanguageModelTest, concurrentGenerationsTakeTurns)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-loop", {.threads = 2});
    auto settings = seeded();
    settings.maxTokens = 40;
    std::vector<std::string> texts(4);
    std::mutex orderMutex;
    std::vector<size_t> order; // which generation produced each piece, in arrival order
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] {
            Collected out;
            auto sink = out.sink();
            model->generate("hello " + std::to_string(i), Json(), settings,
                            [&](const GenerationEvent &event) {
                                {
                                    const std::lock_guard lock(orderMutex);
                                    order.push_back(i);
                                }
                                sink(event);
                            });
            texts[i] = out.text;
        });
    for (auto &thread : threads)
        thread.join();
    for (const auto &text : texts)
        EXPECT_EQ(text, std::string(40, 'a'));
    ASSERT_FALSE(order.empty());
    std::vector<size_t> runs{order.front()};
    for (size_t k = 1; k < order.size(); ++k) {
        if (order[k] != order[k - 1])
            runs.push_back(order[k]);
    }
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<size_t>{0, 1, 2, 3})) << "one unbroken run of pieces per generation";
}

TEST(ChatSessionTest, toolResultsGoBackToTheModelUntilTheDispatcherFails)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-tool", {.threads = 2});
    std::vector<ToolCall> dispatched;
    ChatSession session(model, "You assign tasks.", assignTaskTool(), seeded(), [&](const ToolCall &call) {
        dispatched.push_back(call);
        if (dispatched.size() == 2)
            throw std::runtime_error("too many tool calls");
        return std::string("Задача назначена");
    });
    Collected out;
    EXPECT_THROW(
        {
            try {
                session.respond("Bob ships the release", out.sink());
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "too many tool calls");
                throw;
            }
        },
        std::runtime_error);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(out.calls.size(), 2u);
    // system, user, assistant with the call, the tool's answer, assistant with the second call
    const auto &messages = session.messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[2]["tool_calls"][0]["function"]["name"], "assign_task");
    EXPECT_EQ(messages[3]["role"], "tool");
    EXPECT_EQ(messages[3]["content"], "Задача назначена");
    const auto prompt =
        model->tokenizer().applyChatTemplate(messages, assignTaskTool(), true, model->templateContext());
    EXPECT_NE(prompt.find("<tool_response>\nЗадача назначена\n</tool_response>"), std::string::npos)
        << prompt;
}

TEST(ChatSessionTest, laterMessagesReuseTheCachedPrefix)
{
    auto model = LanguageModel::load(fixtureModels() / "chat-loop", {.threads = 2});
    auto settings = seeded();
    settings.maxTokens = 5;
    settings.prefillStepSize = 7; // several prompt steps
    ChatSession session(model, "Be brief.", Json(), settings);
    Collected first, second;
    const auto one = session.respond("first question", first.sink());
    const auto two = session.respond("second question", second.sink());
    EXPECT_EQ(first.text, "aaaaa");
    EXPECT_EQ(second.text, "aaaaa");
    EXPECT_EQ(one.reusedTokens, 0u);
    EXPECT_GT(two.reusedTokens, one.promptTokens / 2);
}

TEST(LanguageModelTest, loadFailuresAreReadable)
{
    const auto folder = std::filesystem::path(quelton::test::scratchDir().toStdString()) / "no-weights";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fixtureModels() / "chat-tool" / "config.json", folder / "config.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fixtureModels() / "chat-tool" / "tokenizer.json", folder / "tokenizer.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fixtureModels() / "chat-tool" / "tokenizer_config.json",
                               folder / "tokenizer_config.json",
                               std::filesystem::copy_options::overwrite_existing);
    try {
        LanguageModel::load(folder);
        ADD_FAILURE();
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find(".safetensors"), std::string::npos) << error.what();
    }
}

TEST(TextEncoderTest, tokenVectorsOfATextAndOfAnOverlongText)
{
    auto encoder = TextEncoder::load(fixtureModels() / "bert-f32", 2);
    const auto model = EncoderModel::loadFolder(fixtureModels() / "bert-f32");
    const auto vectors = encoder->encode("Hello worlds");
    ASSERT_EQ(vectors.tokenCount, 5u); // [CLS] hello world ##s [SEP]
    EXPECT_EQ(vectors.dimension, 64u);
    ThreadPool pool(1);
    EncoderState state;
    const int32_t ids[] = {2, 4, 5, 6, 3};
    EXPECT_LE(test::normalisedError(vectors.values, model->forward(pool, state, ids)),
              test::kKernelTolerance);

    std::string longText;
    for (int i = 0; i < 100; ++i)
        longText += "hello ";
    const auto truncated = encoder->encode(longText);
    EXPECT_EQ(truncated.tokenCount, 40u);
    EXPECT_EQ(truncated.values.size(), 40u * 64u);
}
