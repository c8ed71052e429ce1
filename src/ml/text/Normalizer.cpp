#include "ml/text/Normalizer.h"

#include "ml/text/PrecompiledCharsMap.h"
#include "ml/text/UnicodeRegex.h"
#include "ml/text/Utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace quelton::ml {

namespace unicode {

namespace {

icu::UnicodeString toIcu(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

enum class Form
{
    C,
    D,
    KC,
    KD
};

std::string normalizeForm(std::string_view text, Form form)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *norm = nullptr;
    switch (form) {
    case Form::C:
        norm = icu::Normalizer2::getNFCInstance(status);
        break;
    case Form::D:
        norm = icu::Normalizer2::getNFDInstance(status);
        break;
    case Form::KC:
        norm = icu::Normalizer2::getNFKCInstance(status);
        break;
    case Form::KD:
        norm = icu::Normalizer2::getNFKDInstance(status);
        break;
    }
    if (U_FAILURE(status) || !norm) {
        throw std::runtime_error("ICU normalizer unavailable");
    }
    const icu::UnicodeString result = norm->normalize(toIcu(text), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU normalization failed");
    }
    return fromIcu(result);
}

} // namespace

std::string nfc(std::string_view text)
{
    return normalizeForm(text, Form::C);
}
std::string nfd(std::string_view text)
{
    return normalizeForm(text, Form::D);
}
std::string nfkc(std::string_view text)
{
    return normalizeForm(text, Form::KC);
}
std::string nfkd(std::string_view text)
{
    return normalizeForm(text, Form::KD);
}

std::string lower(std::string_view text)
{
    return fromIcu(toIcu(text).toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text)
{
    return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot()));
}

std::string stripAccents(std::string_view text)
{
    const std::string decomposed = nfd(text);
    std::string out;
    for (size_t pos = 0; pos < decomposed.size();) {
        const char32_t cp = utf8::next(decomposed, pos);
        if (u_charType(static_cast<UChar32>(cp)) != U_NON_SPACING_MARK) {
            utf8::append(out, cp);
        }
    }
    return out;
}

} // namespace unicode

namespace {

class FunctionNormalizer : public Normalizer
{
public:
    explicit FunctionNormalizer(std::string (*fn)(std::string_view)) : m_fn(fn) {}
    std::string normalize(std::string_view text) const override { return m_fn(text); }

private:
    std::string (*m_fn)(std::string_view);
};

class SequenceNormalizer : public Normalizer
{
public:
    explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> steps) : m_steps(std::move(steps)) {}
    std::string normalize(std::string_view text) const override
    {
        std::string current(text);
        for (const auto &step : m_steps) {
            current = step->normalize(current);
        }
        return current;
    }

private:
    std::vector<std::unique_ptr<Normalizer>> m_steps;
};

bool isBertWhitespace(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' ||
           u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isBertControl(char32_t c)
{
    if (c == U'\t' || c == U'\n' || c == U'\r') {
        return false;
    }
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_C_MASK) != 0;
}

bool isChineseChar(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) ||
           (c >= 0x2B920 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

class BertNormalizer : public Normalizer
{
public:
    BertNormalizer(bool cleanText, bool chineseChars, bool stripAccents, bool lowercase)
        : m_cleanText(cleanText), m_chineseChars(chineseChars), m_stripAccents(stripAccents),
          m_lowercase(lowercase)
    {}
    std::string normalize(std::string_view text) const override
    {
        std::string out;
        out.reserve(text.size());
        for (size_t pos = 0; pos < text.size();) {
            const size_t start = pos;
            const char32_t c = utf8::next(text, pos);
            const bool invalid = c == utf8::kReplacement && pos - start != 3;
            if (m_cleanText) {
                if (c == 0 || c == utf8::kReplacement || invalid || isBertControl(c)) {
                    continue;
                }
                if (isBertWhitespace(c)) {
                    out.push_back(' ');
                    continue;
                }
            }
            if (m_chineseChars && isChineseChar(c)) {
                out.push_back(' ');
                utf8::append(out, c);
                out.push_back(' ');
                continue;
            }
            utf8::append(out, c);
        }
        if (m_stripAccents) {
            out = unicode::stripAccents(out);
        }
        if (m_lowercase) {
            out = unicode::lower(out);
        }
        return out;
    }

private:
    bool m_cleanText, m_chineseChars, m_stripAccents, m_lowercase;
};

// A Replace/Split pattern: {"String": "…"} or {"Regex": "…"}.
class Pattern
{
public:
    explicit Pattern(const nlohmann::json &config)
    {
        if (config.contains("String")) {
            m_literal = utf8::decode(config.at("String").get<std::string>());
        } else if (config.contains("Regex")) {
            m_regex = std::make_unique<UnicodeRegex>(config.at("Regex").get<std::string>());
        } else {
            throw std::runtime_error("unsupported pattern in tokenizer.json");
        }
    }
    std::vector<std::pair<size_t, size_t>> findAll(const std::u32string &text) const
    {
        if (m_regex) {
            return m_regex->findAll(text);
        }
        std::vector<std::pair<size_t, size_t>> matches;
        if (m_literal.empty()) {
            return matches;
        }
        for (size_t pos = text.find(m_literal); pos != std::u32string::npos;
             pos = text.find(m_literal, pos)) {
            matches.emplace_back(pos, pos + m_literal.size());
            pos += m_literal.size();
        }
        return matches;
    }

private:
    std::u32string m_literal;
    std::unique_ptr<UnicodeRegex> m_regex;
};

class ReplaceNormalizer : public Normalizer
{
public:
    ReplaceNormalizer(const nlohmann::json &pattern, std::string content)
        : m_pattern(pattern), m_content(std::move(content))
    {}
    std::string normalize(std::string_view text) const override
    {
        const std::u32string u = utf8::decode(text);
        std::u32string out;
        size_t last = 0;
        const std::u32string content = utf8::decode(m_content);
        for (const auto &[b, e] : m_pattern.findAll(u)) {
            out.append(u, last, b - last);
            out.append(content);
            last = e;
        }
        out.append(u, last);
        return utf8::encode(out);
    }

private:
    Pattern m_pattern;
    std::string m_content;
};

class PrependNormalizer : public Normalizer
{
public:
    explicit PrependNormalizer(std::string prefix) : m_prefix(std::move(prefix)) {}
    std::string normalize(std::string_view text) const override
    {
        return text.empty() ? std::string() : m_prefix + std::string(text);
    }

private:
    std::string m_prefix;
};

class StripNormalizer : public Normalizer
{
public:
    StripNormalizer(bool left, bool right) : m_left(left), m_right(right) {}
    std::string normalize(std::string_view text) const override
    {
        std::u32string u = utf8::decode(text);
        size_t b = 0, e = u.size();
        while (m_left && b < e && u_isUWhiteSpace(static_cast<UChar32>(u[b]))) {
            ++b;
        }
        while (m_right && e > b && u_isUWhiteSpace(static_cast<UChar32>(u[e - 1]))) {
            --e;
        }
        return utf8::encode(u.substr(b, e - b));
    }

private:
    bool m_left, m_right;
};

class PrecompiledNormalizer : public Normalizer
{
public:
    explicit PrecompiledNormalizer(std::string blob) : m_map(std::move(blob)) {}
    std::string normalize(std::string_view text) const override { return m_map.normalize(text); }

private:
    PrecompiledCharsMap m_map;
};

bool flag(const nlohmann::json &config, const char *key, bool fallback)
{
    const auto it = config.find(key);
    return it == config.end() || it->is_null() ? fallback : it->get<bool>();
}

} // namespace

std::unique_ptr<Normalizer> Normalizer::fromJson(const nlohmann::json &config)
{
    if (config.is_null()) {
        return nullptr;
    }
    const std::string type = config.value("type", "");
    if (type == "Sequence") {
        std::vector<std::unique_ptr<Normalizer>> steps;
        for (const auto &step : config.at("normalizers")) {
            if (auto n = fromJson(step)) {
                steps.push_back(std::move(n));
            }
        }
        return std::make_unique<SequenceNormalizer>(std::move(steps));
    }
    if (type == "NFC")
        return std::make_unique<FunctionNormalizer>(&unicode::nfc);
    if (type == "NFD")
        return std::make_unique<FunctionNormalizer>(&unicode::nfd);
    if (type == "NFKC")
        return std::make_unique<FunctionNormalizer>(&unicode::nfkc);
    if (type == "NFKD")
        return std::make_unique<FunctionNormalizer>(&unicode::nfkd);
    if (type == "Lowercase")
        return std::make_unique<FunctionNormalizer>(&unicode::lower);
    if (type == "StripAccents")
        return std::make_unique<FunctionNormalizer>(&unicode::stripAccents);
    if (type == "BertNormalizer") {
        const bool lowercase = flag(config, "lowercase", true);
        return std::make_unique<BertNormalizer>(flag(config, "clean_text", true),
                                                flag(config, "handle_chinese_chars", true),
                                                flag(config, "strip_accents", lowercase), lowercase);
    }
    if (type == "Replace") {
        return std::make_unique<ReplaceNormalizer>(config.at("pattern"),
                                                   config.at("content").get<std::string>());
    }
    if (type == "Prepend") {
        return std::make_unique<PrependNormalizer>(config.at("prepend").get<std::string>());
    }
    if (type == "Strip") {
        return std::make_unique<StripNormalizer>(flag(config, "strip_left", true),
                                                 flag(config, "strip_right", true));
    }
    if (type == "Precompiled") {
        const auto &map = config.at("precompiled_charsmap");
        if (map.is_null() || (map.is_string() && map.get<std::string>().empty())) {
            return nullptr;
        }
        return std::make_unique<PrecompiledNormalizer>(base64Decode(map.get<std::string>()));
    }
    throw std::runtime_error("unsupported normalizer \"" + type + "\" in tokenizer.json");
}

} // namespace quelton::ml
