#include "ml/text/ToolCallParser.h"

#include <gtest/gtest.h>

using quelton::ml::ToolCallParser;
using Json = ToolCallParser::Json;

namespace {

// Events in a comparable form: adjacent texts joined, calls as "CALL name {json}".
std::vector<std::string> normalise(const std::vector<ToolCallParser::Event> &events)
{
    std::vector<std::string> out;
    for (const auto &e : events) {
        if (const auto *t = std::get_if<ToolCallParser::Text>(&e)) {
            if (!out.empty() && out.back().starts_with("TEXT "))
                out.back() += t->text;
            else
                out.push_back("TEXT " + t->text);
        } else if (const auto *c = std::get_if<ToolCallParser::ToolCall>(&e)) {
            out.push_back("CALL " + c->name + " " + c->arguments.dump());
        } else {
            out.push_back("ERROR " + std::get<ToolCallParser::Error>(e).raw);
        }
    }
    return out;
}

std::vector<ToolCallParser::Event> feedInPieces(ToolCallParser::Format format, const std::string &output,
                                                const std::vector<size_t> &cuts)
{
    ToolCallParser parser(format);
    std::vector<ToolCallParser::Event> events;
    size_t last = 0;
    for (size_t cut : cuts) {
        for (auto &e : parser.feed(std::string_view(output).substr(last, cut - last)))
            events.push_back(std::move(e));
        last = cut;
    }
    for (auto &e : parser.feed(std::string_view(output).substr(last)))
        events.push_back(std::move(e));
    for (auto &e : parser.finish())
        events.push_back(std::move(e));
    return events;
}

struct Case
{
    const char *name;
    ToolCallParser::Format format;
    std::string output;
    std::vector<std::string> expected;
};

const std::vector<Case> &cases()
{
    using F = ToolCallParser::Format;
    static const std::vector<Case> table = {
        {"plain text", F::Auto, "Hello, <b>world</b> < 3", {"TEXT Hello, <b>world</b> < 3"}},
        {"qwen call",
         F::Auto,
         "Сейчас поищу.\n<tool_call>\n{\"name\": \"search_recordings\", \"arguments\": {\"query\": "
         "\"бюджет\"}}\n</tool_call>",
         {"TEXT Сейчас поищу.\n", "CALL search_recordings {\"query\":\"бюджет\"}"}},
        {"two qwen calls",
         F::Hermes,
         "<tool_call>\n{\"name\": \"a\", \"arguments\": {}}\n</tool_call>\n<tool_call>\n{\"name\": \"b\", "
         "\"arguments\": "
         "{\"n\": 1}}\n</tool_call>",
         {"CALL a {}", "TEXT \n", "CALL b {\"n\":1}"}},
        {"arguments as a string",
         F::Auto,
         "<tool_call>{\"name\": \"expand_context\", \"arguments\": \"{\\\"citationNumber\\\": "
         "2}\"}</tool_call> done",
         {"CALL expand_context {\"citationNumber\":2}", "TEXT  done"}},
        {"thinking block stays text",
         F::Auto,
         "<think>\n\n</think>\n\nОтвет [1].",
         {"TEXT <think>\n\n</think>\n\nОтвет [1]."}},
        {"broken call",
         F::Auto,
         "<tool_call>{\"name\": oops}</tool_call>after",
         {"ERROR <tool_call>{\"name\": oops}</tool_call>", "TEXT after"}},
        {"unterminated call",
         F::Auto,
         "x<tool_call>\n{\"name\": \"assign_task\", \"arguments\": {\"assignee\": \"Anna\", "
         "\"task\": \"slides\"}}\n",
         {"TEXT x", "CALL assign_task {\"assignee\":\"Anna\",\"task\":\"slides\"}"}},
        {"cut-off call",
         F::Auto,
         "x<tool_call>\n{\"name\": \"assign_",
         {"TEXT x", "ERROR <tool_call>\n{\"name\": \"assign_</tool_call>"}},
        {"tag-like text at end", F::Auto, "a <tool_c", {"TEXT a <tool_c"}},
        {"llama call",
         F::Auto,
         "{\"name\": \"assign_task\", \"parameters\": {\"assignee\": \"Anna\", \"task\": \"report {x}\"}}",
         {"CALL assign_task {\"assignee\":\"Anna\",\"task\":\"report {x}\"}"}},
        {"llama python tag and two calls",
         F::LlamaJson,
         "<|python_tag|>{\"name\": \"a\", \"parameters\": {}}; {\"name\": \"b\", \"parameters\": {\"q\": "
         "\"}\"}}",
         {"CALL a {}", "CALL b {\"q\":\"}\"}"}},
        {"llama json that is not a call",
         F::Auto,
         "{\"answer\": 42} is the JSON",
         {"TEXT {\"answer\": 42} is the JSON"}},
        {"llama call only at the start",
         F::LlamaJson,
         "Call: {\"name\": \"a\", \"parameters\": {}}",
         {"TEXT Call: {\"name\": \"a\", \"parameters\": {}}"}},
        {"none format",
         F::None,
         "<tool_call>{\"name\": \"a\"}</tool_call>",
         {"TEXT <tool_call>{\"name\": \"a\"}</tool_call>"}},
        {"whitespace only", F::Auto, "  \n", {"TEXT   \n"}},
    };
    return table;
}

} // namespace

TEST(ToolCallParser, WholeOutput)
{
    for (const auto &c : cases()) {
        EXPECT_EQ(normalise(feedInPieces(c.format, c.output, {})), c.expected) << c.name;
    }
}

// The same events whatever the split, and no text event ever holds part of a tag.
TEST(ToolCallParser, SplitAtEveryByte)
{
    for (const auto &c : cases()) {
        for (size_t cut = 0; cut <= c.output.size(); ++cut) {
            EXPECT_EQ(normalise(feedInPieces(c.format, c.output, {cut})), c.expected)
                << c.name << " cut at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.output.size(); ++i)
            everyByte.push_back(i);
        const auto events = feedInPieces(c.format, c.output, everyByte);
        EXPECT_EQ(normalise(events), c.expected) << c.name << " byte by byte";
        if (c.format == ToolCallParser::Format::None)
            continue;
        for (const auto &e : events) {
            if (const auto *t = std::get_if<ToolCallParser::Text>(&e)) {
                EXPECT_EQ(t->text.find("<tool_call>"), std::string::npos) << c.name;
                EXPECT_EQ(t->text.find("</tool_call>"), std::string::npos) << c.name;
            }
        }
    }
}

// Text is not held back longer than needed: a piece that cannot start a tag comes out at once.
TEST(ToolCallParser, StreamsTextPromptly)
{
    ToolCallParser parser;
    EXPECT_EQ(normalise(parser.feed("Hello")), std::vector<std::string>{"TEXT Hello"});
    EXPECT_EQ(normalise(parser.feed(" wor<")), std::vector<std::string>{"TEXT  wor"});
    EXPECT_EQ(normalise(parser.feed("ld")), std::vector<std::string>{"TEXT <ld"});
    EXPECT_TRUE(parser.feed("<tool").empty());
    EXPECT_TRUE(parser.feed("_call>{\"name\": \"x\"").empty());
    EXPECT_EQ(normalise(parser.feed("}</tool_call>")), std::vector<std::string>{"CALL x {}"});
}
