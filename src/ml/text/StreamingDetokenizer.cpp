#include "ml/text/StreamingDetokenizer.h"

#include "ml/text/Tokenizer.h"
#include "ml/text/Utf8.h"

namespace quelton::ml {

StreamingDetokenizer::StreamingDetokenizer(const Tokenizer &tokenizer, bool keepSpecial)
    : m_tokenizer(tokenizer), m_keepSpecial(keepSpecial)
{}

std::string StreamingDetokenizer::push(int32_t id)
{
    if (!m_keepSpecial && m_tokenizer.isSpecial(id)) {
        return {};
    }
    m_pending += m_tokenizer.tokenBytes(id, m_first);
    m_first = false;
    const size_t hold = utf8::incompleteTail(m_pending);
    std::string ready = utf8::sanitize(std::string_view(m_pending).substr(0, m_pending.size() - hold));
    m_pending.erase(0, m_pending.size() - hold);
    return ready;
}

std::string StreamingDetokenizer::finish()
{
    return utf8::sanitize(std::exchange(m_pending, {}));
}

} // namespace quelton::ml
