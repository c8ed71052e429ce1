#include "ml/text/TokenizerModel.h"

#include "ml/text/Utf8.h"

#include <cstdio>
#include <queue>
#include <stdexcept>

namespace quelton::ml {

namespace {

// Byte-pair encoding: a word starts as characters (or byte tokens) and the pair with the
// lowest merge rank is merged until no ranked pair is left.
class BpeModel : public TokenizerModel
{
public:
    explicit BpeModel(const nlohmann::json &config)
    {
        const auto &vocab = config.at("vocab");
        setVocabularyEntries(vocab.size());
        for (const auto &[token, id] : vocab.items()) {
            addToken(token, id.get<int32_t>());
        }
        if (config.contains("unk_token") && config.at("unk_token").is_string()) {
            m_unk = find(config.at("unk_token").get<std::string>());
        }
        m_prefix = stringOr(config, "continuing_subword_prefix");
        m_suffix = stringOr(config, "end_of_word_suffix");
        m_fuseUnk = config.value("fuse_unk", false);
        m_byteFallback = config.value("byte_fallback", false);
        m_ignoreMerges = config.value("ignore_merges", false);
        int32_t rank = 0;
        for (const auto &merge : config.at("merges")) {
            std::string left, right;
            if (merge.is_array() && merge.size() == 2) {
                left = merge[0].get<std::string>();
                right = merge[1].get<std::string>();
            } else {
                const std::string text = merge.get<std::string>();
                const size_t space = text.find(' ', 1);
                if (space == std::string::npos) {
                    throw std::runtime_error("malformed BPE merge \"" + text + "\" in tokenizer.json");
                }
                left = text.substr(0, space);
                right = text.substr(space + 1);
            }
            const auto a = find(left), b = find(right);
            std::string joined =
                left +
                right.substr(std::min(m_prefix.size(), right.starts_with(m_prefix) ? m_prefix.size() : 0));
            const auto merged = find(joined);
            if (!a || !b || !merged) {
                throw std::runtime_error("BPE merge \"" + left + " " + right +
                                         "\" names a token outside the vocabulary");
            }
            m_merges.emplace(key(*a, *b), Merge{rank++, *merged});
        }
    }

    void tokenize(std::string_view word, std::vector<int32_t> &ids) const override
    {
        if (word.empty()) {
            return;
        }
        if (m_ignoreMerges) {
            if (auto id = find(word)) {
                ids.push_back(*id);
                return;
            }
        }
        std::vector<Symbol> symbols = initialSymbols(word);
        merge(symbols);
        for (int i = 0; i != -1 && !symbols.empty(); i = symbols[static_cast<size_t>(i)].next) {
            ids.push_back(symbols[static_cast<size_t>(i)].id);
        }
    }

private:
    struct Merge
    {
        int32_t rank;
        int32_t result;
    };
    struct Symbol
    {
        int32_t id;
        int prev, next;
        bool alive;
    };

    static std::string stringOr(const nlohmann::json &config, const char *key)
    {
        const auto it = config.find(key);
        return it == config.end() || !it->is_string() ? std::string() : it->get<std::string>();
    }
    static uint64_t key(int32_t a, int32_t b)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
    }

    std::vector<Symbol> initialSymbols(std::string_view word) const
    {
        std::vector<int32_t> ids;
        bool lastUnk = false;
        size_t pos = 0;
        while (pos < word.size()) {
            const size_t start = pos;
            utf8::next(word, pos);
            std::string piece(word.substr(start, pos - start));
            if (start > 0)
                piece = m_prefix + piece;
            if (pos == word.size())
                piece += m_suffix;
            if (auto id = find(piece)) {
                ids.push_back(*id);
                lastUnk = false;
                continue;
            }
            if (m_byteFallback) {
                std::vector<int32_t> bytes;
                for (size_t i = start; i < pos; ++i) {
                    char name[8];
                    std::snprintf(name, sizeof name, "<0x%02X>", static_cast<unsigned char>(word[i]));
                    if (auto id = find(name))
                        bytes.push_back(*id);
                }
                if (bytes.size() == pos - start) {
                    ids.insert(ids.end(), bytes.begin(), bytes.end());
                    lastUnk = false;
                    continue;
                }
            }
            if (m_unk) {
                if (!(m_fuseUnk && lastUnk))
                    ids.push_back(*m_unk);
                lastUnk = true;
            }
        }
        std::vector<Symbol> symbols;
        symbols.reserve(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            symbols.push_back(
                {ids[i], static_cast<int>(i) - 1, i + 1 < ids.size() ? static_cast<int>(i) + 1 : -1, true});
        }
        return symbols;
    }

    void merge(std::vector<Symbol> &symbols) const
    {
        struct Candidate
        {
            int32_t rank;
            int pos;
            int32_t left, right, result;
            bool operator>(const Candidate &o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
        auto push = [&](int pos) {
            if (pos < 0)
                return;
            const Symbol &s = symbols[static_cast<size_t>(pos)];
            if (s.next < 0)
                return;
            const int32_t right = symbols[static_cast<size_t>(s.next)].id;
            const auto it = m_merges.find(key(s.id, right));
            if (it != m_merges.end())
                queue.push({it->second.rank, pos, s.id, right, it->second.result});
        };
        for (size_t i = 0; i + 1 < symbols.size(); ++i)
            push(static_cast<int>(i));
        while (!queue.empty()) {
            const Candidate c = queue.top();
            queue.pop();
            Symbol &s = symbols[static_cast<size_t>(c.pos)];
            if (!s.alive || s.id != c.left || s.next < 0 ||
                symbols[static_cast<size_t>(s.next)].id != c.right) {
                continue;
            }
            Symbol &right = symbols[static_cast<size_t>(s.next)];
            right.alive = false;
            s.id = c.result;
            s.next = right.next;
            if (s.next >= 0)
                symbols[static_cast<size_t>(s.next)].prev = c.pos;
            push(s.prev);
            push(c.pos);
        }
    }

    std::unordered_map<uint64_t, Merge> m_merges;
    std::optional<int32_t> m_unk;
    std::string m_prefix, m_suffix;
    bool m_fuseUnk = false, m_byteFallback = false, m_ignoreMerges = false;
};

} // namespace

std::unique_ptr<TokenizerModel> makeBpeModel(const nlohmann::json &config)
{
    return std::make_unique<BpeModel>(config);
}

} // namespace quelton::ml
