#include "ml/text/PreTokenizer.h"

#include "ml/text/ByteLevel.h"
#include "ml/text/UnicodeRegex.h"
#include "ml/text/Utf8.h"

#include <unicode/uchar.h>

#include <stdexcept>

namespace quelton::ml {

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

enum class Behavior
{
    Removed,
    Isolated,
    MergedWithPrevious,
    MergedWithNext,
    Contiguous
};

Behavior behaviorFrom(const std::string &name)
{
    if (name == "Removed")
        return Behavior::Removed;
    if (name == "Isolated")
        return Behavior::Isolated;
    if (name == "MergedWithPrevious")
        return Behavior::MergedWithPrevious;
    if (name == "MergedWithNext")
        return Behavior::MergedWithNext;
    if (name == "Contiguous")
        return Behavior::Contiguous;
    throw std::runtime_error("unsupported split behavior \"" + name + "\" in tokenizer.json");
}

// Cuts `text` around the matched spans the way the tokenizer library's split behaviours do.
std::vector<std::u32string> splitBy(const std::u32string &text, const Spans &matches, Behavior behavior)
{
    // Mark every span as match or gap.
    std::vector<std::pair<std::pair<size_t, size_t>, bool>> parts;
    size_t last = 0;
    for (const auto &m : matches) {
        if (m.first > last) {
            parts.push_back({{last, m.first}, false});
        }
        parts.push_back({m, true});
        last = m.second;
    }
    if (last < text.size()) {
        parts.push_back({{last, text.size()}, false});
    }
    std::vector<std::pair<size_t, size_t>> out;
    switch (behavior) {
    case Behavior::Removed:
        for (const auto &[span, isMatch] : parts) {
            if (!isMatch)
                out.push_back(span);
        }
        break;
    case Behavior::Isolated:
        for (const auto &[span, isMatch] : parts)
            out.push_back(span);
        break;
    case Behavior::Contiguous: {
        bool lastMatch = false;
        for (const auto &[span, isMatch] : parts) {
            if (!out.empty() && isMatch && lastMatch) {
                out.back().second = span.second;
            } else {
                out.push_back(span);
            }
            lastMatch = isMatch;
        }
        break;
    }
    case Behavior::MergedWithPrevious: {
        bool previousGap = false;
        for (const auto &[span, isMatch] : parts) {
            if (isMatch && previousGap) {
                out.back().second = span.second;
            } else {
                out.push_back(span);
            }
            previousGap = !isMatch;
        }
        break;
    }
    case Behavior::MergedWithNext: {
        bool previousMatch = false;
        for (const auto &[span, isMatch] : parts) {
            if (!isMatch && previousMatch) {
                out.back().second = span.second;
            } else {
                out.push_back(span);
            }
            previousMatch = isMatch;
        }
        break;
    }
    }
    std::vector<std::u32string> pieces;
    for (const auto &[b, e] : out) {
        if (e > b)
            pieces.push_back(text.substr(b, e - b));
    }
    return pieces;
}

// Applies `fn` (piece → sub-pieces) to every piece.
template <typename Fn> void splitEach(std::vector<std::string> &pieces, Fn &&fn)
{
    std::vector<std::string> result;
    for (const auto &piece : pieces) {
        for (auto &sub : fn(utf8::decode(piece))) {
            result.push_back(utf8::encode(sub));
        }
    }
    pieces = std::move(result);
}

Spans matchWhere(const std::u32string &text, bool (*pred)(char32_t))
{
    Spans spans;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pred(text[i]))
            spans.emplace_back(i, i + 1);
    }
    return spans;
}

bool isWhitespace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isBertPunctuation(char32_t c)
{
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) {
        return true;
    }
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_P_MASK) != 0;
}

bool isDigit(char32_t c)
{
    return u_isdigit(static_cast<UChar32>(c));
}

const char *const kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

class SequencePreTokenizer : public PreTokenizer
{
public:
    explicit SequencePreTokenizer(std::vector<std::unique_ptr<PreTokenizer>> steps)
        : m_steps(std::move(steps))
    {}
    void split(std::vector<std::string> &pieces, bool firstSegment) const override
    {
        for (const auto &step : m_steps)
            step->split(pieces, firstSegment);
    }

private:
    std::vector<std::unique_ptr<PreTokenizer>> m_steps;
};

class ByteLevelPreTokenizer : public PreTokenizer
{
public:
    ByteLevelPreTokenizer(bool addPrefixSpace, bool useRegex)
        : m_addPrefixSpace(addPrefixSpace),
          m_regex(useRegex ? std::make_unique<UnicodeRegex>(kGpt2Pattern) : nullptr)
    {}
    void split(std::vector<std::string> &pieces, bool) const override
    {
        std::vector<std::string> result;
        for (auto piece : pieces) {
            if (m_addPrefixSpace && (piece.empty() || piece.front() != ' ')) {
                piece.insert(piece.begin(), ' ');
            }
            if (m_regex) {
                const std::u32string u = utf8::decode(piece);
                for (const auto &sub : splitBy(u, m_regex->findAll(u), Behavior::Isolated)) {
                    result.push_back(bytelevel::encode(utf8::encode(sub)));
                }
            } else {
                result.push_back(bytelevel::encode(piece));
            }
        }
        pieces = std::move(result);
    }

private:
    bool m_addPrefixSpace;
    std::unique_ptr<UnicodeRegex> m_regex;
};

class SplitPreTokenizer : public PreTokenizer
{
public:
    SplitPreTokenizer(const nlohmann::json &pattern, Behavior behavior, bool invert)
        : m_behavior(behavior), m_invert(invert)
    {
        if (pattern.contains("Regex")) {
            m_regex = std::make_unique<UnicodeRegex>(pattern.at("Regex").get<std::string>());
        } else if (pattern.contains("String")) {
            m_literal = utf8::decode(pattern.at("String").get<std::string>());
        } else {
            throw std::runtime_error("unsupported Split pattern in tokenizer.json");
        }
    }
    void split(std::vector<std::string> &pieces, bool) const override
    {
        splitEach(pieces, [&](const std::u32string &u) {
            Spans matches = find(u);
            if (m_invert) {
                Spans gaps;
                size_t last = 0;
                for (const auto &[b, e] : matches) {
                    if (b > last)
                        gaps.emplace_back(last, b);
                    last = e;
                }
                if (last < u.size())
                    gaps.emplace_back(last, u.size());
                matches = std::move(gaps);
            }
            return splitBy(u, matches, m_behavior);
        });
    }

private:
    Spans find(const std::u32string &u) const
    {
        if (m_regex)
            return m_regex->findAll(u);
        Spans spans;
        if (m_literal.empty())
            return spans;
        for (size_t pos = u.find(m_literal); pos != std::u32string::npos; pos = u.find(m_literal, pos)) {
            spans.emplace_back(pos, pos + m_literal.size());
            pos += m_literal.size();
        }
        return spans;
    }

    std::unique_ptr<UnicodeRegex> m_regex;
    std::u32string m_literal;
    Behavior m_behavior;
    bool m_invert;
};

class MetaspacePreTokenizer : public PreTokenizer
{
public:
    enum class Prepend
    {
        Always,
        First,
        Never
    };
    MetaspacePreTokenizer(char32_t replacement, Prepend prepend, bool split)
        : m_replacement(replacement), m_prepend(prepend), m_split(split)
    {}
    void split(std::vector<std::string> &pieces, bool firstSegment) const override
    {
        bool firstPiece = true;
        splitEach(pieces, [&](const std::u32string &u) {
            std::u32string text = u;
            for (auto &c : text) {
                if (c == U' ')
                    c = m_replacement;
            }
            const bool prepend =
                m_prepend == Prepend::Always || (m_prepend == Prepend::First && firstSegment && firstPiece);
            firstPiece = false;
            if (prepend && (text.empty() || text.front() != m_replacement)) {
                text.insert(text.begin(), m_replacement);
            }
            if (!m_split)
                return std::vector<std::u32string>{text};
            Spans spans;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == m_replacement)
                    spans.emplace_back(i, i + 1);
            }
            return splitBy(text, spans, Behavior::MergedWithNext);
        });
    }

private:
    char32_t m_replacement;
    Prepend m_prepend;
    bool m_split;
};

class BertPreTokenizer : public PreTokenizer
{
public:
    void split(std::vector<std::string> &pieces, bool) const override
    {
        splitEach(pieces, [](const std::u32string &u) {
            std::vector<std::u32string> out;
            for (auto &word : splitBy(u, matchWhere(u, &isWhitespace), Behavior::Removed)) {
                for (auto &sub : splitBy(word, matchWhere(word, &isBertPunctuation), Behavior::Isolated)) {
                    out.push_back(std::move(sub));
                }
            }
            return out;
        });
    }
};

class RegexPreTokenizer : public PreTokenizer
{
public:
    RegexPreTokenizer(const char *pattern, Behavior behavior, bool invert)
        : m_regex(pattern), m_behavior(behavior), m_invert(invert)
    {}
    void split(std::vector<std::string> &pieces, bool) const override
    {
        splitEach(pieces, [&](const std::u32string &u) {
            Spans matches = m_regex.findAll(u);
            if (m_invert) {
                // Keep the matches only.
                std::vector<std::u32string> out;
                for (const auto &[b, e] : matches)
                    out.push_back(u.substr(b, e - b));
                return out;
            }
            return splitBy(u, matches, m_behavior);
        });
    }

private:
    UnicodeRegex m_regex;
    Behavior m_behavior;
    bool m_invert;
};

class PredicatePreTokenizer : public PreTokenizer
{
public:
    PredicatePreTokenizer(bool (*pred)(char32_t), Behavior behavior) : m_pred(pred), m_behavior(behavior) {}
    void split(std::vector<std::string> &pieces, bool) const override
    {
        splitEach(pieces,
                  [&](const std::u32string &u) { return splitBy(u, matchWhere(u, m_pred), m_behavior); });
    }

private:
    bool (*m_pred)(char32_t);
    Behavior m_behavior;
};

class DigitsPreTokenizer : public PreTokenizer
{
public:
    explicit DigitsPreTokenizer(bool individual) : m_individual(individual) {}
    void split(std::vector<std::string> &pieces, bool) const override
    {
        splitEach(pieces, [&](const std::u32string &u) {
            return splitBy(u, matchWhere(u, &isDigit),
                           m_individual ? Behavior::Isolated : Behavior::Contiguous);
        });
    }

private:
    bool m_individual;
};

} // namespace

std::unique_ptr<PreTokenizer> PreTokenizer::fromJson(const nlohmann::json &config)
{
    if (config.is_null()) {
        return nullptr;
    }
    const std::string type = config.value("type", "");
    if (type == "Sequence") {
        std::vector<std::unique_ptr<PreTokenizer>> steps;
        for (const auto &step : config.at("pretokenizers")) {
            if (auto p = fromJson(step))
                steps.push_back(std::move(p));
        }
        return std::make_unique<SequencePreTokenizer>(std::move(steps));
    }
    if (type == "ByteLevel") {
        return std::make_unique<ByteLevelPreTokenizer>(config.value("add_prefix_space", true),
                                                       config.value("use_regex", true));
    }
    if (type == "Split") {
        return std::make_unique<SplitPreTokenizer>(config.at("pattern"),
                                                   behaviorFrom(config.value("behavior", "Isolated")),
                                                   config.value("invert", false));
    }
    if (type == "Metaspace") {
        const std::string replacement = config.value("replacement", "\u2581");
        const std::u32string r = utf8::decode(replacement);
        if (r.size() != 1) {
            throw std::runtime_error("Metaspace replacement must be one character");
        }
        auto prepend = MetaspacePreTokenizer::Prepend::Always;
        if (config.contains("prepend_scheme")) {
            const std::string scheme = config.at("prepend_scheme").get<std::string>();
            prepend = scheme == "never"   ? MetaspacePreTokenizer::Prepend::Never
                      : scheme == "first" ? MetaspacePreTokenizer::Prepend::First
                                          : MetaspacePreTokenizer::Prepend::Always;
        } else if (!config.value("add_prefix_space", true)) {
            prepend = MetaspacePreTokenizer::Prepend::Never;
        }
        return std::make_unique<MetaspacePreTokenizer>(r.front(), prepend, config.value("split", true));
    }
    if (type == "BertPreTokenizer") {
        return std::make_unique<BertPreTokenizer>();
    }
    if (type == "Whitespace") {
        return std::make_unique<RegexPreTokenizer>(R"(\w+|[^\w\s]+)", Behavior::Isolated, true);
    }
    if (type == "WhitespaceSplit") {
        return std::make_unique<PredicatePreTokenizer>(&isWhitespace, Behavior::Removed);
    }
    if (type == "Punctuation") {
        return std::make_unique<PredicatePreTokenizer>(&isBertPunctuation,
                                                       behaviorFrom(config.value("behavior", "Isolated")));
    }
    if (type == "Digits") {
        return std::make_unique<DigitsPreTokenizer>(config.value("individual_digits", false));
    }
    throw std::runtime_error("unsupported pre_tokenizer \"" + type + "\" in tokenizer.json");
}

} // namespace quelton::ml
