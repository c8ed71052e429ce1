#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelton::ml {

// The "model" of a tokenizer.json: turns one pre-tokenized word into ids. BPE, WordPiece
// and Unigram implement it; the vocabulary lookups are shared here.
//
// Threads: immutable after construction; tokenize() may run on several threads at once.
class TokenizerModel
{
public:
    // Throws std::runtime_error for an unsupported or malformed model.
    static std::unique_ptr<TokenizerModel> fromJson(const nlohmann::json &config);
    virtual ~TokenizerModel() = default;

    virtual void tokenize(std::string_view word, std::vector<int32_t> &ids) const = 0;

    std::optional<int32_t> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(int32_t id) const;
    int32_t size() const { return static_cast<int32_t>(m_tokens.size()); }

protected:
    // Bounds the ids addToken() accepts by the number of entries the vocabulary has, so
    // that memory follows the file's size, not the largest id it names.
    void setVocabularyEntries(size_t entries);
    void addToken(const std::string &token, int32_t id);
    std::optional<int32_t> find(std::string_view token) const;

    size_t m_idLimit = 0;
    std::vector<std::string> m_tokens;
    std::vector<bool> m_present;
    struct StringHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>> m_ids;
};

std::unique_ptr<TokenizerModel> makeBpeModel(const nlohmann::json &config);
std::unique_ptr<TokenizerModel> makeWordPieceModel(const nlohmann::json &config);
std::unique_ptr<TokenizerModel> makeUnigramModel(const nlohmann::json &config);

} // namespace quelton::ml
