#include "ml/text/TokenizerModel.h"

#include "ml/text/Utf8.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace quelton::ml {

namespace {

// Unigram language model (SentencePiece): the segmentation with the highest total score,
// found by Viterbi over every vocabulary piece that starts at each character. Characters
// no piece covers become the unknown token (consecutive ones fused), at the lowest score
// minus a penalty.
class UnigramModel : public TokenizerModel
{
public:
    explicit UnigramModel(const nlohmann::json &config)
    {
        const auto &vocab = config.at("vocab");
        m_scores.reserve(vocab.size());
        setVocabularyEntries(vocab.size());
        int32_t id = 0;
        for (const auto &entry : vocab) {
            const std::string piece = entry.at(0).get<std::string>();
            const double score = entry.at(1).get<double>();
            addToken(piece, id++);
            m_scores.push_back(score);
            m_minScore = std::min(m_minScore, score);
            m_maxPieceBytes = std::max(m_maxPieceBytes, piece.size());
        }
        if (config.contains("unk_id") && !config.at("unk_id").is_null()) {
            m_unk = config.at("unk_id").get<int32_t>();
            if (*m_unk < 0 || *m_unk >= size()) {
                throw std::runtime_error("Unigram unk_id is outside the vocabulary");
            }
        }
        m_byteFallback = config.value("byte_fallback", false);
    }

    void tokenize(std::string_view word, std::vector<int32_t> &ids) const override
    {
        if (word.empty()) {
            return;
        }
        constexpr double kUnkPenalty = 10.0;
        const double unkScore = m_minScore - kUnkPenalty;
        struct Best
        {
            double score = 0;
            size_t start = 0;
            int32_t id = -1;
            bool set = false;
        };
        std::vector<Best> best(word.size() + 1);
        best[0].set = true;
        for (size_t start = 0; start < word.size();) {
            size_t charEnd = start;
            utf8::next(word, charEnd);
            const size_t charLen = charEnd - start;
            if (!best[start].set) {
                start = charEnd;
                continue;
            }
            const double base = best[start].score;
            bool hasSingle = false;
            const size_t limit = std::min(word.size() - start, m_maxPieceBytes);
            for (size_t len = 1; len <= limit; ++len) {
                const auto id = find(word.substr(start, len));
                if (!id)
                    continue;
                const double candidate = base + m_scores[static_cast<size_t>(*id)];
                Best &target = best[start + len];
                if (!target.set || candidate > target.score) {
                    target = {candidate, start, *id, true};
                }
                if (len == charLen)
                    hasSingle = true;
            }
            if (!hasSingle && m_unk) {
                Best &target = best[charEnd];
                const double candidate = base + unkScore;
                if (!target.set || candidate > target.score) {
                    target = {candidate, start, *m_unk, true};
                }
            }
            start = charEnd;
        }
        if (!best[word.size()].set) {
            if (m_unk)
                ids.push_back(*m_unk);
            return;
        }
        // Walk back, fusing runs of unknown characters into one piece.
        std::vector<std::pair<std::string_view, int32_t>> pieces;
        for (size_t end = word.size(); end > 0;) {
            const Best &node = best[end];
            const std::string_view text = word.substr(node.start, end - node.start);
            if (m_unk && node.id == *m_unk && !pieces.empty() && pieces.back().second == *m_unk &&
                pieces.back().first.data() == word.data() + end) {
                pieces.back().first = word.substr(node.start, pieces.back().first.size() + text.size());
            } else {
                pieces.emplace_back(text, node.id);
            }
            end = node.start;
        }
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (!(m_unk && it->second == *m_unk)) {
                ids.push_back(it->second);
                continue;
            }
            if (auto id = find(it->first)) {
                ids.push_back(*id);
            } else if (m_byteFallback) {
                for (char c : it->first) {
                    char name[8];
                    std::snprintf(name, sizeof name, "<0x%02X>", static_cast<unsigned char>(c));
                    ids.push_back(find(name).value_or(*m_unk));
                }
            } else {
                ids.push_back(*m_unk);
            }
        }
    }

private:
    std::vector<double> m_scores;
    double m_minScore = std::numeric_limits<double>::max();
    size_t m_maxPieceBytes = 1;
    std::optional<int32_t> m_unk;
    bool m_byteFallback = false;
};

} // namespace

std::unique_ptr<TokenizerModel> makeUnigramModel(const nlohmann::json &config)
{
    return std::make_unique<UnigramModel>(config);
}

} // namespace quelton::ml
