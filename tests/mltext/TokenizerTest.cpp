#include "Fixtures.h"

#include "ml/MlError.h"
#include "ml/text/ChatTemplate.h"
#include "ml/text/Tokenizer.h"
#include "ml/text/Utf8.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using quelton::ml::Tokenizer;
namespace fs = std::filesystem;

namespace {

const Tokenizer &fixtureTokenizer(const std::string &name)
{
    static std::map<std::string, std::unique_ptr<Tokenizer>> cache;
    auto &slot = cache[name];
    if (!slot)
        slot = Tokenizer::load(quelton::test::textFixtures() / name);
    return *slot;
}

std::string describe(const std::vector<int32_t> &ids)
{
    std::string out;
    for (int32_t id : ids)
        out += std::to_string(id) + " ";
    return out;
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Every text of the fixture table against ids from the Python reference tokenizers
// (Qwen2 and Llama 3 split patterns, GPT-2 byte level, BERT WordPiece, XLM-R style Unigram
// with a precompiled character map).
TEST(Tokenizer, MatchesReferenceIds)
{
    const auto cases = quelton::test::readJsonFile(quelton::test::textFixtures() / "token_cases.json");
    ASSERT_GT(cases.size(), 60u);
    for (const auto &c : cases) {
        const std::string name = c.at("tokenizer").get<std::string>();
        const std::string text = c.at("text").get<std::string>();
        const auto expected = c.at("ids").get<std::vector<int32_t>>();
        const auto ids = fixtureTokenizer(name).encode(text, c.at("add_special").get<bool>());
        EXPECT_EQ(ids, expected) << name << " text: \"" << text << "\"\n got:      " << describe(ids)
                                 << "\n expected: " << describe(expected);
    }
}

// Byte-level BPE loses nothing: decoding gives the text back, special tokens included.
TEST(Tokenizer, ByteLevelRoundTrip)
{
    const auto cases = quelton::test::readJsonFile(quelton::test::textFixtures() / "token_cases.json");
    for (const auto &c : cases) {
        const std::string name = c.at("tokenizer").get<std::string>();
        if (name != "qwen" && name != "gpt2")
            continue;
        const std::string text = c.at("text").get<std::string>();
        const auto ids = c.at("ids").get<std::vector<int32_t>>();
        EXPECT_EQ(fixtureTokenizer(name).decode(ids, false), text) << name;
    }
    const Tokenizer &qwen = fixtureTokenizer("qwen");
    const auto ids = qwen.encode("<|im_start|>user\nПривет<|im_end|>", false);
    EXPECT_EQ(qwen.decode(ids, true), "user\nПривет");
}

TEST(Tokenizer, WordPieceAndUnigramDecode)
{
    const Tokenizer &bert = fixtureTokenizer("bert");
    EXPECT_EQ(bert.decode(bert.encode("Hello, World! unaffable", true), true), "hello, world! unaffable");
    const Tokenizer &unigram = fixtureTokenizer("unigram");
    EXPECT_EQ(unigram.decode(unigram.encode("query: hello world", true), true), "query: hello world");
}

TEST(Tokenizer, SpecialTokenRoles)
{
    const Tokenizer &qwen = fixtureTokenizer("qwen");
    const auto imEnd = qwen.tokenToId("<|im_end|>");
    const auto endOfText = qwen.tokenToId("<|endoftext|>");
    ASSERT_TRUE(imEnd && endOfText);
    EXPECT_EQ(qwen.eosTokenId(), imEnd);
    EXPECT_FALSE(qwen.bosTokenId());
    EXPECT_EQ(qwen.eosTokenIds(), (std::vector<int32_t>{*imEnd, *endOfText}));
    EXPECT_EQ(qwen.idToToken(*imEnd), "<|im_end|>");
    EXPECT_TRUE(qwen.isSpecial(*imEnd));
    EXPECT_FALSE(qwen.idToToken(1'000'000));
    EXPECT_EQ(qwen.tokenToId("\xC4\xA0"), 32)
        << "the byte-level character of a space (the fixture numbers bytes first)";

    const Tokenizer &llama = fixtureTokenizer("llama");
    EXPECT_EQ(llama.bosTokenId(), llama.tokenToId("<|begin_of_text|>"));
    const auto eos = llama.eosTokenIds();
    EXPECT_NE(std::find(eos.begin(), eos.end(), *llama.tokenToId("<|eot_id|>")), eos.end());
    EXPECT_NE(std::find(eos.begin(), eos.end(), *llama.tokenToId("<|end_of_text|>")), eos.end());

    const Tokenizer &bert = fixtureTokenizer("bert");
    EXPECT_EQ(bert.unkTokenId(), 1);
    EXPECT_EQ(bert.unkToken(), "[UNK]");
    const Tokenizer &unigram = fixtureTokenizer("unigram");
    EXPECT_EQ(unigram.bosTokenId(), 0);
    EXPECT_EQ(unigram.eosTokenId(), 2);
    EXPECT_EQ(unigram.unkTokenId(), 3);
    EXPECT_EQ(unigram.padTokenId(), 1);
}

// The chat template comes from chat_template.jinja (Llama fixture) or from
// tokenizer_config.json (Qwen fixture); the prompt's special tokens become single ids.
TEST(Tokenizer, ChatTemplateFromEitherFile)
{
    const Tokenizer::Json messages = Tokenizer::Json::parse(R"([{"role": "user", "content": "Привет"}])");
    const Tokenizer &qwen = fixtureTokenizer("qwen");
    ASSERT_TRUE(qwen.hasChatTemplate());
    const std::string prompt = qwen.applyChatTemplate(messages, nullptr, true, {{"enable_thinking", false}});
    EXPECT_EQ(prompt, "<|im_start|>user\nПривет<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    const auto ids = qwen.encodeChat(messages, nullptr, true, {{"enable_thinking", false}});
    EXPECT_EQ(ids.front(), *qwen.tokenToId("<|im_start|>"));
    EXPECT_EQ(qwen.decode(ids, false), prompt);

    const Tokenizer &llama = fixtureTokenizer("llama");
    ASSERT_TRUE(llama.hasChatTemplate());
    const std::string llamaPrompt =
        llama.applyChatTemplate(messages, nullptr, true, {{"date_string", "01 Jan 2026"}});
    EXPECT_TRUE(llamaPrompt.starts_with("<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n"));
    EXPECT_TRUE(llamaPrompt.ends_with("<|start_header_id|>assistant<|end_header_id|>\n\n"));
    const auto llamaIds = llama.encodeChat(messages, nullptr, true, {{"date_string", "01 Jan 2026"}});
    EXPECT_EQ(std::count(llamaIds.begin(), llamaIds.end(), *llama.bosTokenId()), 1)
        << "one begin-of-text token";

    const Tokenizer &bert = fixtureTokenizer("bert");
    EXPECT_FALSE(bert.hasChatTemplate());
    EXPECT_THROW(bert.applyChatTemplate(messages, nullptr, true), std::runtime_error);
}

TEST(Tokenizer, AddedTokenFlags)
{
    nlohmann::json json = {
        {"model",
         {{"type", "WordPiece"},
          {"unk_token", "[UNK]"},
          {"vocab", {{"[UNK]", 0}, {"a", 1}, {"b", 2}, {"##b", 3}}}}},
        {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
        {"added_tokens",
         {{{"id", 10},
           {"content", "<mask>"},
           {"lstrip", true},
           {"rstrip", false},
           {"special", true},
           {"normalized", false}},
          {{"id", 11}, {"content", "ab"}, {"single_word", true}, {"special", false}, {"normalized", true}},
          {{"id", 12}, {"content", "<mask>x"}, {"special", true}, {"normalized", false}}}},
    };
    const auto tokenizer = Tokenizer::fromJson(json);
    // lstrip swallows the spaces before <mask>; the longest added token wins.
    EXPECT_EQ(tokenizer->encode("a   <mask> b", false), (std::vector<int32_t>{1, 10, 2}));
    EXPECT_EQ(tokenizer->encode("a<mask>x", false), (std::vector<int32_t>{1, 12}));
    // single_word: "ab" only as a whole word.
    EXPECT_EQ(tokenizer->encode("ab a", false), (std::vector<int32_t>{11, 1}));
    EXPECT_EQ(tokenizer->encode("abb", false), (std::vector<int32_t>{1, 3, 3}));
    EXPECT_EQ(tokenizer->decode(std::vector<int32_t>{1, 10, 2}, true), "a b");
}

TEST(Tokenizer, InvalidUtf8BecomesReplacementCharacter)
{
    const Tokenizer &qwen = fixtureTokenizer("qwen");
    const auto ids = qwen.encode("a\xFF\xC3", false);
    EXPECT_EQ(qwen.decode(ids, false), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Tokenizer, LoadErrorsAreReadable)
{
    const fs::path dir = quelton::test::scratchDir().toStdString();
    auto message = [&] {
        try {
            Tokenizer::load(dir);
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(message().find("tokenizer.json"), std::string::npos);
    writeFile(dir / "tokenizer.json", "{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 0}, \"merges\": [");
    EXPECT_NE(message().find("not valid JSON"), std::string::npos);
    writeFile(dir / "tokenizer.json", R"({"model": {"type": "Mystery"}})");
    EXPECT_NE(message().find("Mystery"), std::string::npos);
    writeFile(dir / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a b"]}})");
    EXPECT_NE(message().find("outside the vocabulary"), std::string::npos);
    writeFile(dir / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []},
        "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(?<=x+)a"}, "behavior": "Isolated"}})");
    EXPECT_NE(message().find("split pattern"), std::string::npos);
    writeFile(dir / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})");
    writeFile(dir / "tokenizer_config.json", R"({"chat_template": "{% for %}"})");
    EXPECT_NE(message().find("chat template line 1"), std::string::npos);
    writeFile(dir / "tokenizer_config.json", R"({"chat_template": [{"name": "default", "template": "D"},
        {"name": "tool_use", "template": "T{{ tools | length }}"}]})");
    const auto tokenizer = Tokenizer::load(dir);
    EXPECT_EQ(tokenizer->applyChatTemplate(Tokenizer::Json::array(), nullptr, false), "D");
    EXPECT_EQ(tokenizer->applyChatTemplate(Tokenizer::Json::array(), Tokenizer::Json::parse("[{}]"), false),
              "T1");
}

// Model folders are downloaded from repositories anyone can publish; each file below once
// crashed the loader, hung it or made it allocate gigabytes.
TEST(Tokenizer, HostileFilesFailCleanly)
{
    const fs::path dir = quelton::test::scratchDir().toStdString();
    const std::string plainModel = R"("model": {"type": "BPE", "vocab": {"a": 0, "b": 1}, "merges": []})";
    auto nested = [](const std::string &key, const std::string &listKey) {
        std::string open, close;
        for (int i = 0; i < 200'000; ++i) {
            open += R"({"type": "Sequence", ")" + listKey + R"(": [)";
            close += "]}";
        }
        return "\"" + key + "\": " + open + close;
    };
    const struct
    {
        const char *name;
        std::string tokenizerJson;
        std::string config;
        std::string error;
    } cases[] = {
        {"deep normalizer", "{" + plainModel + ", " + nested("normalizer", "normalizers") + "}", "",
         "nests deeper"},
        {"deep pre-tokenizer", "{" + plainModel + ", " + nested("pre_tokenizer", "pretokenizers") + "}", "",
         "nests deeper"},
        {"deep post-processor", "{" + plainModel + ", " + nested("post_processor", "processors") + "}", "",
         "nests deeper"},
        {"huge id", R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 49999999}, "merges": []}})", "",
         "out of range"},
        {"huge WordPiece id", R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 49999999}}})", "",
         "out of range"},
        {"chat template entry not an object", "{" + plainModel + "}", R"({"chat_template": [5]})",
         "not an object"},
        {"chat template name not a string", "{" + plainModel + "}",
         R"({"chat_template": [{"name": "default", "template": 5}]})", "malformed"},
        {"deep split group",
         "{" + plainModel + R"(, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": ")" +
             std::string(200'000, '(') + "a" + std::string(200'000, ')') + R"("}, "behavior": "Isolated"}})",
         "", "split pattern"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "tokenizer.json", c.tokenizerJson);
        fs::remove(dir / "tokenizer_config.json");
        if (!c.config.empty())
            writeFile(dir / "tokenizer_config.json", c.config);
        try {
            Tokenizer::load(dir);
            ADD_FAILURE() << "loaded";
        } catch (const quelton::ml::MlError &e) {
            EXPECT_EQ(e.code(), quelton::ml::MlErrorCode::InvalidModelFile);
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // In-memory documents get the same depth bound.
    const auto deep =
        nlohmann::json::parse("{" + plainModel + ", " + nested("decoder", "decoders") + "}",
                              [](int, nlohmann::json::parse_event_t, nlohmann::json &) { return true; });
    EXPECT_THROW(Tokenizer::fromJson(deep), quelton::ml::MlError);
}

// The reference tokenizers (and Python and Rust) replace each maximal ill-formed subsequence
// with one U+FFFD, not each byte; ids on damaged text depend on it.
TEST(Tokenizer, IllFormedUtf8IsReplacedPerMaximalSubpart)
{
    const struct
    {
        std::string bytes;
        std::u32string expected; // Python's bytes.decode('utf-8', 'replace')
    } cases[] = {
        {"a\xFF\xC3", U"a\uFFFD\uFFFD"},
        {"\xE2\x82", U"\uFFFD"},
        {"\xE2\x82"
         "A",
         U"\uFFFDA"},
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", U"\uFFFD\U0001F600"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
        {"\xF1\x80\x80\xE1\x80\xC2", U"\uFFFD\uFFFD\uFFFD"},
        {"\xEF\xBF\xBD", U"\uFFFD"},
        {"\xF5\x80", U"\uFFFD\uFFFD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(std::vector<int32_t>(c.bytes.begin(), c.bytes.end())));
        EXPECT_EQ(quelton::ml::utf8::decode(c.bytes), c.expected);
        EXPECT_EQ(quelton::ml::utf8::sanitize(c.bytes), quelton::ml::utf8::encode(c.expected));
    }
    const Tokenizer &qwen = fixtureTokenizer("qwen");
    EXPECT_EQ(qwen.encode("x\xF0\x9F\x98 y", false), qwen.encode("x\xEF\xBF\xBD y", false));
}
