#include "ml/text/TokenizerModel.h"

#include <stdexcept>

namespace quelton::ml {

std::unique_ptr<TokenizerModel> TokenizerModel::fromJson(const nlohmann::json &config)
{
    std::string type = config.value("type", "");
    if (type.empty()) {
        // Older files leave the type out; tell the models apart by their fields.
        if (config.contains("merges"))
            type = "BPE";
        else if (config.contains("vocab") && config.at("vocab").is_array())
            type = "Unigram";
        else if (config.contains("continuing_subword_prefix"))
            type = "WordPiece";
    }
    if (type == "BPE")
        return makeBpeModel(config);
    if (type == "WordPiece")
        return makeWordPieceModel(config);
    if (type == "Unigram")
        return makeUnigramModel(config);
    throw std::runtime_error("unsupported tokenizer model \"" + type + "\" in tokenizer.json");
}

std::optional<int32_t> TokenizerModel::tokenToId(std::string_view token) const
{
    return find(token);
}

std::optional<std::string> TokenizerModel::idToToken(int32_t id) const
{
    if (id < 0 || id >= size() || !m_present[static_cast<size_t>(id)]) {
        return std::nullopt;
    }
    return m_tokens[static_cast<size_t>(id)];
}

void TokenizerModel::setVocabularyEntries(size_t entries)
{
    // Ids may leave a few holes, never more than a slack over the number of entries.
    m_idLimit = entries + entries / 8 + 1024;
}

void TokenizerModel::addToken(const std::string &token, int32_t id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_idLimit) {
        throw std::runtime_error("token id " + std::to_string(id) + " is out of range for a vocabulary of " +
                                 std::to_string(m_idLimit) + " ids in tokenizer.json");
    }
    const auto index = static_cast<size_t>(id);
    if (index >= m_tokens.size()) {
        m_tokens.resize(index + 1);
        m_present.resize(index + 1, false);
    }
    m_tokens[index] = token;
    m_present[index] = true;
    m_ids[token] = id;
}

std::optional<int32_t> TokenizerModel::find(std::string_view token) const
{
    const auto it = m_ids.find(token);
    if (it == m_ids.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace quelton::ml
