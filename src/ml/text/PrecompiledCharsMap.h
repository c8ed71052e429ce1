#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelton::ml {

// The SentencePiece "precompiled_charsmap" normaliser: a double-array trie (darts-clone
// layout) of source strings and a blob of NUL-terminated replacements, as a tokenizer.json
// "Precompiled" normalizer carries it in base64.
//
// Threads: immutable after construction.
class PrecompiledCharsMap
{
public:
    // `data` is the decoded blob. Throws std::runtime_error when it is malformed.
    explicit PrecompiledCharsMap(std::string data);

    // Normalises `text` the way the tokenizer library does: each grapheme shorter than six
    // bytes is looked up whole; otherwise each of its characters is.
    std::string normalize(std::string_view text) const;

private:
    std::optional<std::string_view> transform(std::string_view chunk) const;

    std::vector<uint32_t> m_units;
    std::string m_normalized;
};

std::string base64Decode(std::string_view text);

} // namespace quelton::ml
