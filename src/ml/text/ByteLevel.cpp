#include "ml/text/ByteLevel.h"

#include "ml/text/Utf8.h"

#include <unordered_map>

namespace quelton::ml::bytelevel {

const std::array<char32_t, 256> &byteToChar()
{
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable =
                (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            t[b] = printable ? static_cast<char32_t>(b) : next++;
        }
        return t;
    }();
    return table;
}

namespace {

const std::unordered_map<char32_t, unsigned char> &charToByte()
{
    static const std::unordered_map<char32_t, unsigned char> map = [] {
        std::unordered_map<char32_t, unsigned char> m;
        const auto &t = byteToChar();
        for (int b = 0; b < 256; ++b) {
            m.emplace(t[b], static_cast<unsigned char>(b));
        }
        return m;
    }();
    return map;
}

} // namespace

std::string encode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    const auto &t = byteToChar();
    for (char c : bytes) {
        utf8::append(out, t[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::optional<std::string> decode(std::string_view token)
{
    std::string out;
    const auto &map = charToByte();
    for (size_t pos = 0; pos < token.size();) {
        const auto it = map.find(utf8::next(token, pos));
        if (it == map.end()) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(it->second));
    }
    return out;
}

} // namespace quelton::ml::bytelevel
