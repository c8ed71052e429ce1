#include "Fixtures.h"

#include "ml/text/ChatTemplate.h"

#include <gtest/gtest.h>

using quelton::ml::ChatTemplate;
using quelton::ml::ChatTemplateError;
using Json = ChatTemplate::Json;

namespace {

std::string render(const std::string &source, const Json &context = Json::object(),
                   ChatTemplate::Limits limits = {})
{
    return ChatTemplate::compile(source).render(context, limits);
}

std::string errorOf(const std::string &source, const Json &context = Json::object(),
                    ChatTemplate::Limits limits = {})
{
    try {
        render(source, context, limits);
    } catch (const ChatTemplateError &e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// Realistic Qwen2.5, Qwen3 and Llama 3.2 templates with tools and tool-call history, and a
// table of single-feature templates, each rendered by jinja2 as the reference.
TEST(ChatTemplate, MatchesJinja2)
{
    const auto cases = quelton::test::readJsonFile(quelton::test::textFixtures() / "template_cases.json");
    ASSERT_GT(cases.size(), 50u);
    for (const auto &c : cases) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const std::string source = c.at("template").get<std::string>();
        if (c.contains("error")) {
            EXPECT_THROW(render(source, c.at("context")), ChatTemplateError)
                << c.at("error").get<std::string>();
            continue;
        }
        std::string got;
        try {
            got = render(source, c.at("context"));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(got, c.at("expected").get<std::string>());
    }
}

TEST(ChatTemplate, ErrorsCarryTheLine)
{
    EXPECT_EQ(errorOf("line one\n{% if x %}\nno end"), "chat template line 3: missing {% endif %}");
    EXPECT_EQ(errorOf("a\nb\n{{ raise_exception('Conversation roles must alternate') }}"),
              "chat template line 3: Conversation roles must alternate");
    EXPECT_NE(errorOf("{{ 'a' | frobnicate }}").find("unknown filter 'frobnicate'"), std::string::npos);
    EXPECT_NE(errorOf("{{ x.y }}").find("'x' is undefined"), std::string::npos);
    EXPECT_NE(errorOf("{% for a in 5 %}{% endfor %}").find("not iterable"), std::string::npos);
    EXPECT_NE(errorOf("{{ (1 }}").find("unterminated tag"), std::string::npos);
    EXPECT_NE(errorOf("{{ f(1 2) }}").find("expected ')'"), std::string::npos);
    EXPECT_NE(errorOf("{{ 'unterminated }}").find("unterminated string"), std::string::npos);
}

TEST(ChatTemplate, NoFileAccess)
{
    for (const char *source : {"{% include 'secrets.txt' %}", "{% import 'm.jinja' as m %}",
                               "{% extends 'base' %}", "{% from 'x' import y %}"}) {
        EXPECT_NE(errorOf(source).find("not allowed"), std::string::npos) << source;
    }
    // Names that would reach outside in Python are plain undefined names here.
    EXPECT_EQ(render("{{ cycler }}{{ self }}{{ config }}"), "");
}

TEST(ChatTemplate, WorkIsBounded)
{
    ChatTemplate::Limits limits;
    limits.maxSteps = 100'000;
    const std::string loop =
        errorOf("{% for a in range(1000) %}{% for b in range(1000) %}x{% endfor %}{% endfor %}",
                Json::object(), limits);
    EXPECT_NE(loop.find("steps"), std::string::npos) << loop;
    EXPECT_NE(errorOf("{{ range(10000000000) | length }}", Json::object(), limits).find("work limit"),
              std::string::npos);

    limits = {};
    limits.maxOutputBytes = 1000;
    EXPECT_NE(errorOf("{{ 'x' * 100000 }}", Json::object(), limits).find("exceeds"), std::string::npos);
    EXPECT_NE(errorOf("{% for i in range(2000) %}ab{% endfor %}", Json::object(), limits).find("exceeds"),
              std::string::npos);

    const std::string recursion = errorOf("{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}");
    EXPECT_NE(recursion.find("nested deeper"), std::string::npos) << recursion;
    EXPECT_NE(errorOf("{{ " + std::string(500, '(') + "1" + std::string(500, ')') + " }}")
                  .find("nested too deeply"),
              std::string::npos);
}

TEST(ChatTemplate, KeyOrderOfToolSchemasIsKept)
{
    const Json tools = Json::parse(
        R"([{"type": "function", "function": {"name": "assign_task", "description": "d", "parameters": {"type": "object",
           "properties": {"task": {"type": "string"}, "assignee": {"type": "string"}}, "required": ["task", "assignee"]}}}])");
    EXPECT_EQ(
        render("{{ tools[0] | tojson }}", {{"tools", tools}}),
        R"({"type": "function", "function": {"name": "assign_task", "description": "d", "parameters": )"
        R"({"type": "object", "properties": {"task": {"type": "string"}, "assignee": {"type": "string"}}, )"
        R"("required": ["task", "assignee"]}}})");
}

TEST(ChatTemplate, StrftimeNowFormatsTheCurrentDate)
{
    const std::string year = render("{{ strftime_now('%Y') }}");
    ASSERT_EQ(year.size(), 4u);
    EXPECT_GE(std::stoi(year), 2024);
}

// Template files come from model repositories anyone can publish: every hostile input below
// once crashed the process (SIGFPE, stack overflow), hung it or allocated without bound.
TEST(ChatTemplate, HostileTemplatesFailCleanly)
{
    const std::string hundredThousandTerms = [] {
        std::string s = "{{ 1";
        for (int i = 0; i < 100'000; ++i)
            s += "+1";
        return s + " }}";
    }();
    auto repeated = [](const std::string &head, const std::string &link, const std::string &tail) {
        std::string s = head;
        for (int i = 0; i < 100'000; ++i)
            s += link;
        return s + tail;
    };
    const struct
    {
        std::string source;
        std::string error;
    } cases[] = {
        {"{{ (-9223372036854775807-1) // -1 }}", "integer overflow"},
        {"{{ 9223372036854775807 + 1 }}", "integer overflow"},
        {"{{ -(-9223372036854775807-1) }}", "integer overflow"},
        {"{{ 3 ** 100 }}", "integer overflow"},
        {"{{ (-9223372036854775807-1) | abs }}", "integer overflow"},
        {"{{ [9223372036854775807, 1] | sum }}", "integer overflow"},
        {"{{ 1 // 0 }}", "by zero"},
        {hundredThousandTerms, "nested too deeply"},
        {repeated("{{ x", ".a", " }}"), "nested too deeply"},
        {repeated("{{ x", "[0]", " }}"), "nested too deeply"},
        {repeated("{{ x", "()", " }}"), "nested too deeply"},
        {repeated("{{ x", " | e", " }}"), "nested too deeply"},
        {repeated("{{ x", " is defined", " }}"), "nested too deeply"},
        {repeated("{{ x", " and x", " }}"), "nested too deeply"},
        {repeated("{{ 'a'", " ~ 'a'", " }}"), "nested too deeply"},
        {"{% set ns = namespace() %}{% set ns.me = ns %}{{ ns }}", "cannot hold itself"},
        {"{% set a = namespace() %}{% set b = namespace(a=a) %}{% set a.b = [b] %}{{ a == b }}",
         "cannot hold itself"},
        {"{% set ns = namespace(x=[]) %}{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}{{ "
         "ns.x }}",
         "nested deeper"},
        {"{{ 'abcd' * 4611686018427387904 }}", "exceeds"},
        {"{{ ([1, 2, 3, 4] * 4611686018427387904) | length }}", "exceeds"},
        {"{{ ([0] * 16000000) | length }}", "exceeds"},
        {"{{ ('x' * 1000000).replace('x', 'x' * 1000) | length }}", "exceeds"},
        {"{{ ('x' * 1000000) | replace('x', 'x' * 1000) | length }}", "exceeds"},
        {"{{ ('x' * 100000).replace('', 'y' * 1000) | length }}", "exceeds"},
        {"{{ 'a' | indent(10000000000) }}", "exceeds"},
        {"{{ ('\n' * 1000000) | indent(100, true, true) | length }}", "exceeds"},
        {"{{ (['x' * 1000000] * 100) | join(',') | length }}", "exceeds"},
        {"{{ range(4000000) | length }}", "exceeds"},
        {"{% for i in range(100) %}{% set x = range(300000) | list %}{% endfor %}", "allocated more than"},
        // Each step below copies 8 MB: the copies, not the steps, exhaust the budget.
        {"{% set ns = namespace(s='x' * 8000000) %}{% for i in range(1000) %}{% set ns.t = ns.s ~ '' %}{% "
         "endfor %}",
         "allocated more than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.substr(0, 120));
        const std::string error = errorOf(c.source);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The one overflowing division and its relatives have exact results; Python's agree.
TEST(ChatTemplate, IntegerEdgesMatchPython)
{
    EXPECT_EQ(render("{{ (-9223372036854775807-1) % -1 }}"), "0");
    EXPECT_EQ(render("{{ (-9223372036854775807-1) is divisibleby(-1) }}"), "True");
    EXPECT_EQ(render("{{ 7 is divisibleby(-7) }}|{{ -7 // 2 }}|{{ -7 % 2 }}|{{ 7 % -2 }}"), "True|-4|1|-1");
    EXPECT_EQ(render("{{ 2 ** 62 }}|{{ (-2) ** 63 }}|{{ (-1) ** 1000001 }}|{{ 1 ** 9999999999 }}"),
              "4611686018427387904|-9223372036854775808|-1|1");
    EXPECT_EQ(render("{{ range(9223372036854775806, 9223372036854775807) | list }}"),
              "[9223372036854775806]");
    EXPECT_NE(errorOf("{{ range(-9223372036854775807-1, 9223372036854775807) | length }}").find("work limit"),
              std::string::npos);
}
