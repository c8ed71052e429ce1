#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelton::ml {

// The "normalizer" of a tokenizer.json: NFC/NFD/NFKC/NFKD, Lowercase, StripAccents,
// BertNormalizer, Replace, Prepend, Strip, Precompiled and Sequence.
//
// Threads: immutable after construction.
class Normalizer
{
public:
    // `config` may be null (no normalisation). Throws std::runtime_error for an unknown type.
    static std::unique_ptr<Normalizer> fromJson(const nlohmann::json &config);
    virtual ~Normalizer() = default;
    virtual std::string normalize(std::string_view text) const = 0;
};

namespace unicode {
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfkd(std::string_view text);
std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Removes combining marks (category Mn) after NFD.
std::string stripAccents(std::string_view text);
} // namespace unicode

} // namespace quelton::ml
