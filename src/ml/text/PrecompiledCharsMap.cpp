#include "ml/text/PrecompiledCharsMap.h"

#include "ml/text/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace quelton::ml {

namespace {

bool hasLeaf(uint32_t unit)
{
    return ((unit >> 8) & 1) != 0;
}
uint32_t value(uint32_t unit)
{
    return unit & ((1U << 31) - 1);
}
uint32_t label(uint32_t unit)
{
    return unit & ((1U << 31) | 0xFF);
}
uint32_t offset(uint32_t unit)
{
    return (unit >> 10) << ((unit & (1U << 9)) >> 6);
}

// Byte offsets of grapheme cluster boundaries in `text` (ICU character break iterator).
std::vector<size_t> graphemeBoundaries(std::string_view text)
{
    std::vector<size_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Fall back to code points.
        for (size_t pos = 0; pos < text.size();) {
            utf8::next(text, pos);
            bounds.push_back(pos);
        }
        return bounds;
    }
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    it->setText(u);
    // Map UTF-16 boundaries back to UTF-8 offsets by walking both strings.
    size_t bytePos = 0;
    int32_t unitPos = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        while (unitPos < b && bytePos < text.size()) {
            const char32_t cp = utf8::next(text, bytePos);
            unitPos += cp > 0xFFFF ? 2 : 1;
        }
        bounds.push_back(bytePos);
    }
    if (bounds.back() != text.size()) {
        bounds.push_back(text.size());
    }
    return bounds;
}

} // namespace

PrecompiledCharsMap::PrecompiledCharsMap(std::string data)
{
    if (data.size() < 4) {
        throw std::runtime_error("precompiled_charsmap is too short");
    }
    uint32_t trieBytes = 0;
    std::memcpy(&trieBytes, data.data(), 4);
    if (trieBytes % 4 != 0 || trieBytes > data.size() - 4 || trieBytes == 0) {
        throw std::runtime_error("precompiled_charsmap has a bad trie size");
    }
    m_units.resize(trieBytes / 4);
    std::memcpy(m_units.data(), data.data() + 4, trieBytes);
    m_normalized = data.substr(4 + trieBytes);
}

std::optional<std::string_view> PrecompiledCharsMap::transform(std::string_view chunk) const
{
    // Common prefix search; the first (shortest) hit is used, as the tokenizer library does.
    uint32_t nodePos = 0;
    uint32_t unit = m_units[0];
    nodePos ^= offset(unit);
    for (char ch : chunk) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) {
            break;
        }
        nodePos ^= c;
        if (nodePos >= m_units.size()) {
            return std::nullopt;
        }
        unit = m_units[nodePos];
        if (label(unit) != c) {
            return std::nullopt;
        }
        nodePos ^= offset(unit);
        if (nodePos >= m_units.size()) {
            return std::nullopt;
        }
        if (hasLeaf(unit)) {
            const uint32_t index = value(m_units[nodePos]);
            if (index >= m_normalized.size()) {
                return std::nullopt;
            }
            const size_t end = m_normalized.find('\0', index);
            return std::string_view(m_normalized)
                .substr(index, (end == std::string::npos ? m_normalized.size() : end) - index);
        }
    }
    return std::nullopt;
}

std::string PrecompiledCharsMap::normalize(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    const auto bounds = graphemeBoundaries(text);
    for (size_t g = 0; g + 1 < bounds.size(); ++g) {
        const std::string_view grapheme = text.substr(bounds[g], bounds[g + 1] - bounds[g]);
        if (grapheme.size() < 6) {
            if (auto norm = transform(grapheme)) {
                out.append(*norm);
                continue;
            }
        }
        for (size_t pos = 0; pos < grapheme.size();) {
            const size_t start = pos;
            utf8::next(grapheme, pos);
            const std::string_view part = grapheme.substr(start, pos - start);
            if (auto norm = transform(part)) {
                out.append(*norm);
            } else {
                out.append(part);
            }
        }
    }
    return out;
}

std::string base64Decode(std::string_view text)
{
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+' || c == '-')
            return 62;
        if (c == '/' || c == '_')
            return 63;
        return -1;
    };
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r') {
            continue;
        }
        const int v = valueOf(c);
        if (v < 0) {
            throw std::runtime_error("invalid base64 data");
        }
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace quelton::ml
