#pragma once

#include "ml/kernels/Linear.h"

#include <cstddef>
#include <vector>

namespace quelton::ml {

class DecoderModel;

// Everything one generation owns while it runs on a shared DecoderModel: the
// key-value cache (f32, [position][kvHead][headDim] per layer, grown as needed)
// and the activation buffers. Not thread-safe: one user at a time.
class DecoderState
{
public:
    explicit DecoderState(const DecoderModel &model);

    // Number of positions in the cache.
    size_t length() const { return m_length; }
    // Forgets positions from `length` on (to reuse a common prompt prefix).
    void truncate(size_t length);
    // Bytes held by the key-value cache.
    size_t cacheBytes() const;

private:
    friend class DecoderModel;
    struct LayerCache
    {
        std::vector<float> keys, values;
    };
    void reserve(size_t positions);
    void ensureActivations(size_t tokens);

    const DecoderModel *m_model;
    std::vector<LayerCache> m_layers;
    size_t m_capacity = 0;
    size_t m_length = 0;
    size_t m_activationTokens = 0;
    // Activations for one step of tokens.
    std::vector<float> m_x, m_normed, m_q, m_k, m_v, m_attention, m_projected, m_gate, m_up, m_cos, m_sin;
    // One token's attention in blocks of positions: per block and head, the
    // block's largest score, its sum of exponentials and its weighted values.
    std::vector<float> m_blockMaxima, m_blockSums, m_blockValues;
    Workspace m_workspace;
};

} // namespace quelton::ml
