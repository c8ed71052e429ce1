#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quelton::ml {

// The "decoder" of a tokenizer.json: ByteLevel, Metaspace, WordPiece, ByteFallback, Fuse,
// Strip, Replace, BPEDecoder and Sequence. Tokens are decoded one at a
// time into raw bytes (which may be incomplete UTF-8 until the following tokens arrive),
// so the same code serves whole-text and streaming decoding.
//
// Threads: immutable after construction.
class TokenDecoder
{
public:
    // `config` may be null: tokens are then joined with spaces.
    static std::unique_ptr<TokenDecoder> fromJson(const nlohmann::json &config);
    virtual ~TokenDecoder() = default;

    // The bytes of token `token`, `index` being its position in the decoded run.
    virtual std::string piece(const std::string &token, size_t index) const = 0;

    // Final clean-up of the joined text (WordPiece's "cleanup" of spaces before punctuation).
    virtual std::string finish(std::string text) const { return text; }
};

} // namespace quelton::ml
