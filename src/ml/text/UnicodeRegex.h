#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelton::ml {

// The regular expressions of tokenizer.json files (pre-tokenizer splits, normalizer
// replacements), run by ICU's RegexMatcher over code points. ICU's syntax covers what the
// split patterns of real files use (GPT-2, Llama 3, Qwen2, GPT-4o): classes with \p{…}
// categories, (?i:…), lookahead, lazy and possessive quantifiers. On those patterns it
// splits text exactly as the hand-written backtracking matcher it replaced did (the same
// spans on 140,000 random texts drawn from letters, digits, marks, every Unicode space and
// separator, astral characters and apostrophes), in about half the time (1M code points:
// 125-134 ms against 241-269 ms).
//
// A pattern comes from a downloaded file, so work is bounded: patterns longer than
// kMaxPatternChars or nesting groups deeper than kMaxGroupDepth are refused when loading,
// and a match that backtracks beyond ICU's time or stack limit stops with an error instead
// of hanging or exhausting memory. ICU keeps its backtracking state on the heap, so a
// repeated group over a long text does not recurse on the C++ stack.
//
// Threads: immutable after construction; findAll() may be called from several threads
// (each call uses its own matcher).
class UnicodeRegex
{
public:
    static constexpr size_t kMaxPatternChars = 16 * 1024;
    static constexpr int kMaxGroupDepth = 64;

    // Throws std::runtime_error on a pattern ICU rejects or one beyond the limits above.
    explicit UnicodeRegex(std::string_view pattern);
    ~UnicodeRegex();
    UnicodeRegex(UnicodeRegex &&) noexcept;

    // Every leftmost non-overlapping, non-empty match as [begin, end) indices into `text`.
    // Throws std::runtime_error when the match exceeds its time or backtracking limit.
    std::vector<std::pair<size_t, size_t>> findAll(const std::u32string &text) const;

    struct Compiled;

private:
    std::unique_ptr<Compiled> m_compiled;
};

} // namespace quelton::ml
