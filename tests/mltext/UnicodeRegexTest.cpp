#include "ml/text/UnicodeRegex.h"
#include "ml/text/Utf8.h"

#include <gtest/gtest.h>

using quelton::ml::UnicodeRegex;

namespace {

std::vector<std::string> matches(const char *pattern, const std::string &text)
{
    const std::u32string u = quelton::ml::utf8::decode(text);
    std::vector<std::string> out;
    for (const auto &[b, e] : UnicodeRegex(pattern).findAll(u))
        out.push_back(quelton::ml::utf8::encode(u.substr(b, e - b)));
    return out;
}

} // namespace

TEST(UnicodeRegex, Features)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(matches(R"(\p{L}+|\p{N}{1,3})", "abc12345дом"), (V{"abc", "123", "45", "дом"}));
    EXPECT_EQ(matches(R"((?i:'s|'ll))", "It'S we'LL"), (V{"'S", "'LL"}));
    EXPECT_EQ(matches(R"(\s+(?!\S)|\s+)", "a   b  "), (V{"  ", " ", "  "}));
    EXPECT_EQ(matches(R"([^\s\p{L}]+)", "a+-b !?"), (V{"+-", "!?"}));
    EXPECT_EQ(matches(R"(a.?c|x{2,}|[0-9a-f]+?)", "abc axc xxx ff"), (V{"abc", "axc", "xxx", "f", "f"}));
    EXPECT_EQ(matches(R"(\d+(?=px))", "10px 20em 30px"), (V{"10", "30"}));
    EXPECT_EQ(matches(R"([\p{Lu}\p{Lt}]*[\p{Ll}]+)", "HelloWORLDword"), (V{"Hello", "WORLDword"}));
    EXPECT_EQ(matches(R"(a*+a)", "aaa"), V{}) << "possessive repeats do not give back";
}

TEST(UnicodeRegex, RejectsWhatItCannotRun)
{
    for (const char *pattern : {"(a", "[a", "\\p{Bogus}", "a{2,1}", "(?<=a+)b"}) {
        EXPECT_THROW(UnicodeRegex{pattern}, std::runtime_error) << pattern;
    }
    // Group nesting and pattern size are bounded before the pattern is compiled.
    const std::string deep = std::string(200'000, '(') + "a" + std::string(200'000, ')');
    EXPECT_THROW(UnicodeRegex{deep}, std::runtime_error);
    EXPECT_THROW(UnicodeRegex{std::string(100'000, 'a')}, std::runtime_error);
    const std::string nested =
        std::string(UnicodeRegex::kMaxGroupDepth, '(') + "a" + std::string(UnicodeRegex::kMaxGroupDepth, ')');
    EXPECT_EQ(matches(nested.c_str(), "aa"), (std::vector<std::string>{"a", "a"}));
    // Brackets inside a class or escaped are not groups.
    EXPECT_EQ(matches(R"([(]\(+)", "(((("), (std::vector<std::string>{"(((("}));
}

TEST(UnicodeRegex, LookbehindAndAnchorsRun)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(matches("(?<=a)b", "ab cb ab"), (V{"b", "b"}));
    EXPECT_EQ(matches("^a", "aaa"), (V{"a"}));
}

TEST(UnicodeRegex, LongRunsDoNotRecurse)
{
    const std::u32string text(200'000, U'я');
    const auto spans = UnicodeRegex(R"([^\r\n\p{L}\p{N}]?\p{L}+)").findAll(text);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].second, text.size());
}

TEST(UnicodeRegex, RepeatedGroupOverALongTextDoesNotRecurse)
{
    const std::u32string text(100'000, U'a');
    const auto spans = UnicodeRegex("(?:a)+").findAll(text);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].second, text.size());
}

// Indices are code points even where UTF-16 needs two units.
TEST(UnicodeRegex, AstralCharactersCountOnce)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(matches(R"(\p{L}+|\s+|[^\s\p{L}]+)", "𝔘𝔫 😀👍 x"), (V{"𝔘𝔫", " ", "😀👍", " ", "x"}));
}

TEST(UnicodeRegex, PathologicalPatternIsStopped)
{
    const std::u32string text(40, U'a');
    EXPECT_THROW(UnicodeRegex("(a|aa)*c").findAll(text), std::runtime_error);
}
