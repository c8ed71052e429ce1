#include "ml/text/Utf8.h"

namespace quelton::ml::utf8 {

namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Valid range of the second byte for a lead byte (excludes overlongs and surrogates).
bool secondByteOk(unsigned char lead, unsigned char second)
{
    if (lead == 0xE0) {
        return second >= 0xA0 && second <= 0xBF;
    }
    if (lead == 0xED) {
        return second >= 0x80 && second <= 0x9F;
    }
    if (lead == 0xF0) {
        return second >= 0x90 && second <= 0xBF;
    }
    if (lead == 0xF4) {
        return second >= 0x80 && second <= 0x8F;
    }
    return isContinuation(second);
}

} // namespace

char32_t next(std::string_view s, size_t &pos)
{
    const auto lead = static_cast<unsigned char>(s[pos]);
    const int len = sequenceLength(lead);
    if (len == 1) {
        ++pos;
        return lead;
    }
    if (len == 0) {
        ++pos;
        return kReplacement;
    }
    // A broken sequence is replaced as a whole: the lead byte and every byte after it that
    // still fits a valid sequence give one U+FFFD (the maximal subpart rule).
    char32_t cp = lead & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        const size_t at = pos + static_cast<size_t>(i);
        const auto c = at < s.size() ? static_cast<unsigned char>(s[at]) : 0;
        const bool fits = at < s.size() && (i == 1 ? secondByteOk(lead, c) : isContinuation(c));
        if (!fits) {
            pos = at;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    pos += static_cast<size_t>(len);
    return cp;
}

void append(std::string &out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(char32_t cp)
{
    std::string out;
    append(out, cp);
    return out;
}

std::string encode(const std::u32string &cps)
{
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        append(out, cp);
    }
    return out;
}

std::u32string decode(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        out.push_back(next(s, pos));
    }
    return out;
}

std::string sanitize(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        const char32_t cp = next(s, pos);
        if (cp == kReplacement && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
            append(out, kReplacement);
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    return out;
}

size_t incompleteTail(std::string_view s)
{
    // Look back at most three bytes for a lead byte whose sequence is not finished.
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if (isContinuation(c)) {
            continue;
        }
        const int len = sequenceLength(c);
        if (len > static_cast<int>(back)) {
            if (back >= 2 && !secondByteOk(c, static_cast<unsigned char>(s[s.size() - back + 1]))) {
                return 0;
            }
            return back;
        }
        return 0;
    }
    return 0;
}

} // namespace quelton::ml::utf8
