#include "Fixtures.h"

#include "ml/text/StreamingDetokenizer.h"
#include "ml/text/Tokenizer.h"
#include "ml/text/Utf8.h"

#include <gtest/gtest.h>

using quelton::ml::StreamingDetokenizer;
using quelton::ml::Tokenizer;

namespace {

bool validUtf8(const std::string &s)
{
    return quelton::ml::utf8::sanitize(s) == s;
}

} // namespace

// Characters split over several byte tokens come out whole, and the pieces add up to the
// decoded text.
TEST(StreamingDetokenizer, PiecesAreWholeCharacters)
{
    for (const char *name : {"qwen", "unigram", "bert"}) {
        const auto tokenizer = Tokenizer::load(quelton::test::textFixtures() / name);
        for (const std::string text :
             {"Привет, мир! 🎉🤖 日本語", "query: hello world", "The quick brown fox"}) {
            const auto ids = tokenizer->encode(text, true);
            StreamingDetokenizer stream(*tokenizer);
            std::string joined;
            int heldBack = 0;
            for (int32_t id : ids) {
                const std::string piece = stream.push(id);
                EXPECT_TRUE(validUtf8(piece)) << name;
                heldBack += piece.empty();
                joined += piece;
            }
            joined += stream.finish();
            if (std::string(name) != "bert") {
                EXPECT_EQ(joined, tokenizer->decode(ids, true)) << name << ": " << text;
            }
            if (std::string(name) == "qwen" && text.starts_with("Привет")) {
                EXPECT_GT(heldBack, 0) << "the tiny vocabulary splits multi-byte characters";
            }
        }
    }
}

TEST(StreamingDetokenizer, BrokenSequenceAtTheEnd)
{
    const auto tokenizer = Tokenizer::load(quelton::test::textFixtures() / "qwen");
    // The first byte of "П" (0xD0) alone.
    const auto id = tokenizer->tokenToId("\xC3\x90");
    ASSERT_TRUE(id);
    StreamingDetokenizer stream(*tokenizer);
    EXPECT_EQ(stream.push(*id), "");
    EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
    // Special tokens are left out unless asked for.
    StreamingDetokenizer keep(*tokenizer, true);
    EXPECT_EQ(keep.push(*tokenizer->tokenToId("<|im_end|>")), "<|im_end|>");
    StreamingDetokenizer skip(*tokenizer);
    EXPECT_EQ(skip.push(*tokenizer->tokenToId("<|im_end|>")), "");
}
