#include "ml/text/AddedVocabulary.h"

#include "ml/text/Utf8.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace quelton::ml {

namespace {

bool isWordChar(char32_t c)
{
    return c == U'_' || u_isalnum(static_cast<UChar32>(c));
}

bool isSpace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The code point that ends just before byte offset `pos`.
char32_t previousChar(std::string_view text, size_t pos, size_t &start)
{
    start = pos;
    do {
        --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
    size_t p = start;
    return utf8::next(text, p);
}

} // namespace

AddedVocabulary::AddedVocabulary(const nlohmann::json &addedTokens)
{
    if (!addedTokens.is_array()) {
        return;
    }
    for (const auto &entry : addedTokens) {
        Token t;
        t.id = entry.at("id").get<int32_t>();
        t.content = entry.at("content").get<std::string>();
        t.singleWord = entry.value("single_word", false);
        t.lstrip = entry.value("lstrip", false);
        t.rstrip = entry.value("rstrip", false);
        t.special = entry.value("special", false);
        t.normalized = entry.value("normalized", !t.special);
        if (t.content.empty()) {
            continue;
        }
        m_byId[t.id] = m_tokens.size();
        m_byContent[t.content] = m_tokens.size();
        m_maxId = std::max(m_maxId, t.id);
        m_tokens.push_back(std::move(t));
    }
    for (size_t i = 0; i < m_tokens.size(); ++i) {
        const Token &t = m_tokens[i];
        m_byFirstByte[t.normalized ? 1 : 0][static_cast<unsigned char>(t.content[0])].push_back(i);
    }
    for (auto &table : m_byFirstByte) {
        for (auto &list : table) {
            std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
                return m_tokens[a].content.size() > m_tokens[b].content.size();
            });
        }
    }
}

std::vector<AddedVocabulary::Segment> AddedVocabulary::split(std::string_view text, bool normalized) const
{
    std::vector<Segment> out;
    const auto &table = m_byFirstByte[normalized ? 1 : 0];
    size_t textStart = 0; // start of the pending text run
    size_t pos = 0;
    while (pos < text.size()) {
        const Token *hit = nullptr;
        for (size_t index : table[static_cast<unsigned char>(text[pos])]) {
            const Token &t = m_tokens[index];
            if (text.substr(pos, t.content.size()) != t.content) {
                continue;
            }
            if (t.singleWord) {
                size_t prevStart = 0;
                const bool leftOk = pos == 0 || !isWordChar(previousChar(text, pos, prevStart));
                size_t after = pos + t.content.size();
                const bool rightOk = after >= text.size() || !isWordChar(utf8::next(text, after));
                if (!leftOk || !rightOk) {
                    continue;
                }
            }
            hit = &t;
            break;
        }
        if (!hit) {
            // Advance by one whole character.
            utf8::next(text, pos);
            continue;
        }
        size_t start = pos;
        size_t end = pos + hit->content.size();
        if (hit->lstrip) {
            while (start > textStart) {
                size_t prevStart = 0;
                if (!isSpace(previousChar(text, start, prevStart)))
                    break;
                start = prevStart;
            }
        }
        if (hit->rstrip) {
            while (end < text.size()) {
                size_t next = end;
                if (!isSpace(utf8::next(text, next)))
                    break;
                end = next;
            }
        }
        if (start > textStart) {
            out.push_back({std::string(text.substr(textStart, start - textStart)), std::nullopt});
        }
        out.push_back({hit->content, hit->id});
        pos = end;
        textStart = end;
    }
    if (textStart < text.size()) {
        out.push_back({std::string(text.substr(textStart)), std::nullopt});
    }
    return out;
}

const AddedVocabulary::Token *AddedVocabulary::byId(int32_t id) const
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &m_tokens[it->second];
}

std::optional<int32_t> AddedVocabulary::idOf(std::string_view content) const
{
    const auto it = m_byContent.find(std::string(content));
    if (it == m_byContent.end())
        return std::nullopt;
    return m_tokens[it->second].id;
}

} // namespace quelton::ml
