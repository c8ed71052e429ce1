#include "ml/text/TokenizerModel.h"

#include "ml/text/Utf8.h"

#include <stdexcept>

namespace quelton::ml {

namespace {

// WordPiece: greedy longest match from the left; pieces after the first carry the
// continuing-subword prefix; a word with any unmatched rest becomes the unknown token.
class WordPieceModel : public TokenizerModel
{
public:
    explicit WordPieceModel(const nlohmann::json &config)
    {
        const auto &vocab = config.at("vocab");
        setVocabularyEntries(vocab.size());
        for (const auto &[token, id] : vocab.items()) {
            addToken(token, id.get<int32_t>());
        }
        m_prefix = config.value("continuing_subword_prefix", "##");
        m_maxChars = config.value("max_input_chars_per_word", 100);
        const std::string unk = config.value("unk_token", "[UNK]");
        m_unk = find(unk);
        if (!m_unk) {
            throw std::runtime_error("WordPiece unk_token \"" + unk + "\" is not in the vocabulary");
        }
    }

    void tokenize(std::string_view word, std::vector<int32_t> &ids) const override
    {
        // Character boundaries of the word.
        std::vector<size_t> bounds{0};
        for (size_t pos = 0; pos < word.size();) {
            utf8::next(word, pos);
            bounds.push_back(pos);
        }
        if (bounds.size() - 1 > m_maxChars) {
            ids.push_back(*m_unk);
            return;
        }
        std::vector<int32_t> pieces;
        size_t start = 0;
        while (start + 1 < bounds.size()) {
            std::optional<int32_t> found;
            size_t end = bounds.size() - 1;
            for (; end > start; --end) {
                std::string sub(word.substr(bounds[start], bounds[end] - bounds[start]));
                if (start > 0)
                    sub = m_prefix + sub;
                if ((found = find(sub)))
                    break;
            }
            if (!found) {
                ids.push_back(*m_unk);
                return;
            }
            pieces.push_back(*found);
            start = end;
        }
        ids.insert(ids.end(), pieces.begin(), pieces.end());
    }

private:
    std::string m_prefix;
    size_t m_maxChars = 100;
    std::optional<int32_t> m_unk;
};

} // namespace

std::unique_ptr<TokenizerModel> makeWordPieceModel(const nlohmann::json &config)
{
    return std::make_unique<WordPieceModel>(config);
}

} // namespace quelton::ml
