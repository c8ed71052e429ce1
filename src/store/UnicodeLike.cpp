#include "store/UnicodeLike.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quelton {

namespace {

// SQLite's own limit on LIKE patterns (SQLITE_MAX_LIKE_PATTERN_LENGTH).
constexpr int kMaxPatternBytes = 50000;
constexpr UChar32 kAnyRun = -1; // '%'
constexpr UChar32 kAnyOne = -2; // '_'

UChar32 fold(UChar32 c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

// Folded code points of UTF-8 text; malformed bytes become U+FFFD.
void foldedCodePoints(const unsigned char *text, int length, std::vector<UChar32> &out)
{
    out.clear();
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(text, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : fold(c));
    }
}

// A pattern as folded literals and wildcards; `infix` holds the literals of a
// pattern of the common form "%literal%" (searched as a plain substring).
struct CompiledPattern
{
    std::vector<UChar32> tokens;
    bool isInfix = false;
    std::vector<UChar32> infix;
    bool infixIsAscii = false;
    std::string asciiInfix; // the infix in lower-case ASCII bytes
};

bool isAsciiText(const unsigned char *text, int length)
{
    unsigned char any = 0;
    for (int i = 0; i < length; ++i)
        any |= text[i];
    return any < 0x80;
}

unsigned char lowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// An ASCII pattern in any text: only ASCII letters fold to ASCII letters
// (the rare exceptions, such as the Kelvin sign, are not matched), so the
// bytes are compared directly.
bool containsAscii(const unsigned char *text, int length, const std::string &needle)
{
    const int m = int(needle.size());
    if (m == 0)
        return true;
    const unsigned char first = needle[0];
    const unsigned char firstUpper = (first >= 'a' && first <= 'z') ? first - ('a' - 'A') : first;
    for (int i = 0; i + m <= length; ++i) {
        const unsigned char c = text[i];
        if (c != first && c != firstUpper)
            continue;
        int k = 1;
        while (k < m && lowerAscii(text[i + k]) == static_cast<unsigned char>(needle[size_t(k)]))
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

CompiledPattern *compile(const unsigned char *pattern, int length, UChar32 escape)
{
    auto compiled = new CompiledPattern; // owned by SQLite's aux data
    std::vector<UChar32> raw;
    int32_t i = 0;
    bool escaped = false;
    while (i < length) {
        UChar32 c;
        U8_NEXT(pattern, i, length, c);
        if (c < 0)
            c = 0xFFFD;
        if (escaped) {
            compiled->tokens.push_back(fold(c));
            escaped = false;
        } else if (escape >= 0 && c == escape) {
            escaped = true;
        } else if (c == '%') {
            if (compiled->tokens.empty() || compiled->tokens.back() != kAnyRun)
                compiled->tokens.push_back(kAnyRun);
        } else if (c == '_') {
            compiled->tokens.push_back(kAnyOne);
        } else {
            compiled->tokens.push_back(fold(c));
        }
    }
    const auto &t = compiled->tokens;
    if (t.size() >= 2 && t.front() == kAnyRun && t.back() == kAnyRun &&
        std::all_of(t.begin() + 1, t.end() - 1, [](UChar32 c) { return c >= 0; })) {
        compiled->isInfix = true;
        compiled->infix.assign(t.begin() + 1, t.end() - 1);
        compiled->infixIsAscii =
            std::all_of(compiled->infix.begin(), compiled->infix.end(), [](UChar32 c) { return c < 0x80; });
        if (compiled->infixIsAscii)
            compiled->asciiInfix.assign(compiled->infix.begin(), compiled->infix.end());
    }
    return compiled;
}

// Glob matching with one backtrack point per '%': correct for '%' and '_'
// and linear in practice.
bool matches(const std::vector<UChar32> &pattern, const std::vector<UChar32> &text)
{
    size_t p = 0, t = 0, starP = SIZE_MAX, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == kAnyOne || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == kAnyRun) {
            starP = p++;
            starT = t;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == kAnyRun)
        ++p;
    return p == pattern.size();
}

void deleteCompiled(void *pattern)
{
    delete static_cast<CompiledPattern *>(pattern);
}

void like(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    UChar32 escape = -1;
    if (argc == 3) {
        const unsigned char *e = sqlite3_value_text(argv[2]);
        const int eLength = sqlite3_value_bytes(argv[2]);
        int32_t i = 0;
        UChar32 c = -1;
        if (e)
            U8_NEXT(e, i, eLength, c);
        if (!e || c < 0 || i != eLength) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = c;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return; // NULL, as SQLite's LIKE gives
    const unsigned char *pattern = sqlite3_value_text(argv[0]);
    const int patternLength = sqlite3_value_bytes(argv[0]);
    if (patternLength > kMaxPatternBytes) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    auto *compiled = static_cast<CompiledPattern *>(sqlite3_get_auxdata(context, 0));
    if (!compiled) {
        compiled = compile(pattern, patternLength, escape);
        sqlite3_set_auxdata(context, 0, compiled, deleteCompiled);
        compiled = static_cast<CompiledPattern *>(sqlite3_get_auxdata(context, 0));
        if (!compiled) { // SQLite could not keep it (and has freed it)
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const unsigned char *bytes = sqlite3_value_text(argv[1]);
    const int length = sqlite3_value_bytes(argv[1]);
    if (compiled->isInfix && compiled->infixIsAscii) {
        sqlite3_result_int(context, containsAscii(bytes, length, compiled->asciiInfix) ? 1 : 0);
        return;
    }
    // Text without any non-ASCII byte cannot hold a letter that folds to a
    // non-ASCII one.
    if (compiled->isInfix && isAsciiText(bytes, length)) {
        sqlite3_result_int(context, 0);
        return;
    }
    thread_local std::vector<UChar32> text;
    foldedCodePoints(bytes, length, text);
    bool found;
    if (compiled->isInfix) {
        found = std::search(text.begin(), text.end(),
                            std::boyer_moore_horspool_searcher(compiled->infix.begin(),
                                                               compiled->infix.end())) != text.end();
    } else {
        found = matches(compiled->tokens, text);
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

} // namespace

bool registerUnicodeLike(sqlite3 *db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, like, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "like", 3, flags, nullptr, like, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
}

} // namespace quelton
