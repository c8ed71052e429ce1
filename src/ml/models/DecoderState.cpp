#include "ml/models/DecoderState.h"

#include "ml/models/DecoderModel.h"

#include <algorithm>

namespace quelton::ml {

DecoderState::DecoderState(const DecoderModel &model) : m_model(&model)
{
    m_layers.resize(model.config().layerCount);
}

void DecoderState::truncate(size_t length)
{
    m_length = std::min(m_length, length);
}

size_t DecoderState::cacheBytes() const
{
    const auto &c = m_model->config();
    return m_capacity * c.kvHeadCount * c.headDim * 2 * sizeof(float) * c.layerCount;
}

void DecoderState::reserve(size_t positions)
{
    if (positions <= m_capacity)
        return;
    const auto &c = m_model->config();
    const size_t capacity = std::max({positions, m_capacity * 2, size_t(256)});
    const size_t width = c.kvHeadCount * c.headDim;
    for (auto &layer : m_layers) {
        layer.keys.resize(capacity * width);
        layer.values.resize(capacity * width);
    }
    m_capacity = capacity;
}

void DecoderState::ensureActivations(size_t tokens)
{
    if (tokens <= m_activationTokens)
        return;
    const auto &c = m_model->config();
    m_x.resize(tokens * c.hiddenSize);
    m_normed.resize(tokens * c.hiddenSize);
    m_q.resize(tokens * c.headCount * c.headDim);
    m_k.resize(tokens * c.kvHeadCount * c.headDim);
    m_v.resize(tokens * c.kvHeadCount * c.headDim);
    m_attention.resize(tokens * c.headCount * c.headDim);
    m_projected.resize(tokens * c.hiddenSize);
    m_gate.resize(tokens * c.intermediateSize);
    m_up.resize(tokens * c.intermediateSize);
    m_cos.resize(tokens * c.headDim / 2);
    m_sin.resize(tokens * c.headDim / 2);
    m_activationTokens = tokens;
}

} // namespace quelton::ml
