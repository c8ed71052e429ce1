#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quelton::ml {

// The "pre_tokenizer" of a tokenizer.json: ByteLevel, Split, Metaspace, BertPreTokenizer,
// Whitespace, WhitespaceSplit, Punctuation, Digits and Sequence. It cuts a normalised
// segment of text into the words that the model tokenizes one by one.
//
// Threads: immutable after construction.
class PreTokenizer
{
public:
    // `config` may be null (the whole segment is one word).
    static std::unique_ptr<PreTokenizer> fromJson(const nlohmann::json &config);
    virtual ~PreTokenizer() = default;

    // Splits every piece further. `firstSegment` is true when the pieces start the text
    // (no added token before them).
    virtual void split(std::vector<std::string> &pieces, bool firstSegment) const = 0;
};

} // namespace quelton::ml
