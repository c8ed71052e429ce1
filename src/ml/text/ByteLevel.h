#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quelton::ml::bytelevel {

// The reversible byte ↔ printable-character table of byte-level BPE: printable Latin-1
// bytes stand for themselves, the others are moved to U+0100 and up.
const std::array<char32_t, 256> &byteToChar();

// UTF-8 text of the characters that stand for the bytes of `bytes`.
std::string encode(std::string_view bytes);

// The bytes a token's characters stand for, or nothing when a character is outside the table.
std::optional<std::string> decode(std::string_view token);

} // namespace quelton::ml::bytelevel
