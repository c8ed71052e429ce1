#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelton::ml {

// A small backtracking regular-expression engine over code points, enough for the
// pre-tokenizer split patterns of tokenizer.json files (GPT-2, Llama 3, Qwen2, GPT-4o):
// literals and escapes, `.`, classes with ranges and negation, \s \S \d \D \w \W,
// \p{…}/\P{…} general categories (L, Lu, Ll, Lt, Lm, Lo, M, Mn, Mc, Me, N, Nd, Nl, No, P, S,
// Z, C and their long names), groups (capturing, (?:…), (?i:…)), lookahead (?=…) (?!…),
// alternation, and the quantifiers ? * + {n} {n,} {n,m} with lazy (?) and possessive (+)
// forms. Character properties come from ICU.
//
// Threads: immutable after construction; findAll() may be called from several threads.
class UnicodeRegex
{
public:
    // Throws std::runtime_error on a pattern it cannot handle.
    explicit UnicodeRegex(std::string_view pattern);
    ~UnicodeRegex();
    UnicodeRegex(UnicodeRegex &&) noexcept;

    // Every leftmost non-overlapping, non-empty match as [begin, end) indices into `text`.
    std::vector<std::pair<size_t, size_t>> findAll(const std::u32string &text) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

} // namespace quelton::ml
