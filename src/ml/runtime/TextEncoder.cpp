#include "ml/runtime/TextEncoder.h"

#include <algorithm>

namespace quelton::ml {

std::unique_ptr<TextEncoder> TextEncoder::load(const std::filesystem::path &folder, size_t threads)
{
    std::unique_ptr<TextEncoder> encoder(new TextEncoder());
    encoder->m_tokenizer = Tokenizer::load(folder);
    encoder->m_model = EncoderModel::loadFolder(folder);
    encoder->m_pool = std::make_unique<ThreadPool>(
        threads ? threads : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
    return encoder;
}

TextEncoder::TokenVectors TextEncoder::encode(std::string_view text)
{
    auto tokens = m_tokenizer->encode(text, true);
    const size_t limit = m_model->config().maxTokens();
    if (tokens.size() > limit && limit > 0) {
        const int32_t closing = tokens.back();
        tokens.resize(limit);
        tokens.back() = closing;
    }
    TokenVectors result;
    result.tokenCount = tokens.size();
    result.dimension = dimension();
    std::lock_guard lock(m_mutex);
    result.values = m_model->forward(*m_pool, m_state, tokens);
    return result;
}

} // namespace quelton::ml
