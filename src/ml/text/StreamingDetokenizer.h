#pragma once

#include <cstdint>
#include <string>

namespace quelton::ml {

class Tokenizer;

// Turns generated token ids, one at a time, into text pieces. Bytes of a character that
// is split over several tokens (byte-level BPE, <0xNN> byte fallback) are held back until
// the character is complete, so every piece is valid UTF-8. Special tokens are skipped
// unless `keepSpecial` is set.
//
// Threads: one per generation; not thread-safe. The tokenizer must outlive it.
class StreamingDetokenizer
{
public:
    explicit StreamingDetokenizer(const Tokenizer &tokenizer, bool keepSpecial = false);

    // Returns the text that is complete after this token (may be empty).
    std::string push(int32_t id);

    // The generation has ended: returns what is held back, with broken sequences
    // replaced by U+FFFD.
    std::string finish();

private:
    const Tokenizer &m_tokenizer;
    bool m_keepSpecial;
    bool m_first = true;
    std::string m_pending;
};

} // namespace quelton::ml
