#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 helpers shared by the text code. Ill-formed sequences decode as U+FFFD.
namespace quelton::ml::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the sequence that starts with `lead`, or 0 for a byte that cannot start one.
inline int sequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Decodes one code point at `pos` and advances it. An ill-formed sequence gives one U+FFFD
// for its maximal subpart (a valid lead byte and the bytes after it that could continue it),
// as Python, Rust and the reference tokenizers replace it.
char32_t next(std::string_view s, size_t &pos);

void append(std::string &out, char32_t cp);
std::string encode(char32_t cp);
std::string encode(const std::u32string &cps);
std::u32string decode(std::string_view s);

// Replaces every invalid sequence with U+FFFD.
std::string sanitize(std::string_view s);

// Number of bytes at the end of `s` that form an incomplete (but so far valid) sequence.
size_t incompleteTail(std::string_view s);

} // namespace quelton::ml::utf8
