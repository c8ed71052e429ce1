#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelton::ml {

// The "added_tokens" of a tokenizer.json: tokens matched in the text before the model sees
// it (leftmost, longest first), honouring their lstrip/rstrip/single_word flags. Tokens
// with "normalized": false are matched in the raw text, the others in the normalised text.
//
// Threads: immutable after construction.
class AddedVocabulary
{
public:
    struct Token
    {
        int32_t id = 0;
        std::string content;
        bool singleWord = false, lstrip = false, rstrip = false, normalized = false, special = false;
    };

    // A run of text, or a matched added token (id set).
    struct Segment
    {
        std::string text;
        std::optional<int32_t> id;
    };

    AddedVocabulary() = default;
    explicit AddedVocabulary(const nlohmann::json &addedTokens);

    // Splits `text` by the tokens whose `normalized` flag equals `normalized`.
    std::vector<Segment> split(std::string_view text, bool normalized) const;

    const Token *byId(int32_t id) const;
    std::optional<int32_t> idOf(std::string_view content) const;
    int32_t maxId() const { return m_maxId; }

private:
    std::vector<Token> m_tokens;
    std::unordered_map<int32_t, size_t> m_byId;
    std::unordered_map<std::string, size_t> m_byContent;
    // Candidates by first byte, longest first, per normalized flag.
    std::vector<size_t> m_byFirstByte[2][256];
    int32_t m_maxId = -1;
};

} // namespace quelton::ml
