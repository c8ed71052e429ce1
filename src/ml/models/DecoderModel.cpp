#include "ml/models/DecoderModel.h"

#include "ml/MlError.h"
#include "ml/io/ModelFileReader.h"
#include "ml/kernels/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quelton::ml {

std::shared_ptr<const DecoderModel> DecoderModel::loadFolder(const std::filesystem::path &folder)
{
    const std::string configText = *ModelFileReader::readText(folder / "config.json", true);
    const auto config = DecoderConfig::fromJson(configText);
    const auto quantization = QuantizationConfig::fromConfig(configText);
    return fromWeights(config, WeightSet::openFolder(folder), quantization);
}

std::shared_ptr<const DecoderModel> DecoderModel::fromWeights(const DecoderConfig &config, WeightSet weights,
                                                              const QuantizationConfig &quantization)
{
    return std::shared_ptr<const DecoderModel>(new DecoderModel(config, std::move(weights), quantization));
}

DecoderModel::DecoderModel(const DecoderConfig &config, WeightSet weights,
                           const QuantizationConfig &quantization)
    : m_config(config), m_weights(std::move(weights))
{
    const auto &c = m_config;
    const size_t qWidth = c.headCount * c.headDim;
    const size_t kvWidth = c.kvHeadCount * c.headDim;
    m_embedding = loadWeightMatrix(m_weights, "model.embed_tokens", c.vocabSize, c.hiddenSize, quantization);
    if (c.tiedEmbeddings || !m_weights.contains("lm_head.weight"))
        m_outputHead = m_embedding;
    else
        m_outputHead = loadWeightMatrix(m_weights, "lm_head", c.vocabSize, c.hiddenSize, quantization);
    m_finalNorm = loadVector(m_weights, "model.norm.weight", c.hiddenSize);
    for (size_t i = 0; i < c.layerCount; ++i) {
        const std::string prefix = "model.layers." + std::to_string(i) + ".";
        const std::string attention = prefix + "self_attn.";
        Layer layer;
        layer.inputNorm = loadVector(m_weights, prefix + "input_layernorm.weight", c.hiddenSize);
        layer.postNorm = loadVector(m_weights, prefix + "post_attention_layernorm.weight", c.hiddenSize);
        layer.q = loadWeightMatrix(m_weights, attention + "q_proj", qWidth, c.hiddenSize, quantization);
        layer.k = loadWeightMatrix(m_weights, attention + "k_proj", kvWidth, c.hiddenSize, quantization);
        layer.v = loadWeightMatrix(m_weights, attention + "v_proj", kvWidth, c.hiddenSize, quantization);
        layer.o = loadWeightMatrix(m_weights, attention + "o_proj", c.hiddenSize, qWidth, quantization);
        if (c.attentionBias) {
            layer.qBias = loadVector(m_weights, attention + "q_proj.bias", qWidth);
            layer.kBias = loadVector(m_weights, attention + "k_proj.bias", kvWidth);
            layer.vBias = loadVector(m_weights, attention + "v_proj.bias", kvWidth);
        }
        if (c.qkNorm) {
            layer.qNorm = loadVector(m_weights, attention + "q_norm.weight", c.headDim);
            layer.kNorm = loadVector(m_weights, attention + "k_norm.weight", c.headDim);
        }
        const std::string mlp = prefix + "mlp.";
        layer.gate =
            loadWeightMatrix(m_weights, mlp + "gate_proj", c.intermediateSize, c.hiddenSize, quantization);
        layer.up =
            loadWeightMatrix(m_weights, mlp + "up_proj", c.intermediateSize, c.hiddenSize, quantization);
        layer.down =
            loadWeightMatrix(m_weights, mlp + "down_proj", c.hiddenSize, c.intermediateSize, quantization);
        m_layers.push_back(std::move(layer));
    }
    m_inverseFrequencies = c.ropeInverseFrequencies();
}

size_t DecoderModel::bytesPerToken() const
{
    size_t total = m_outputHead.byteSize();
    for (const auto &layer : m_layers)
        for (const auto *w : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down})
            total += w->byteSize();
    return total;
}

void DecoderModel::forward(ThreadPool &pool, DecoderState &state, std::span<const int32_t> tokens,
                           float *logits, bool allLogits) const
{
    const auto &c = m_config;
    const size_t count = tokens.size();
    if (count == 0)
        return;
    for (int32_t token : tokens)
        if (token < 0 || size_t(token) >= c.vocabSize)
            throw MlError(MlErrorCode::InvalidArgument, "Token id " + std::to_string(token) +
                                                            " is outside the vocabulary of " +
                                                            std::to_string(c.vocabSize));
    const size_t first = state.m_length;
    state.reserve(first + count);
    state.ensureActivations(count);
    const size_t hidden = c.hiddenSize;
    const size_t half = c.headDim / 2;
    const size_t qWidth = c.headCount * c.headDim;
    const size_t kvWidth = c.kvHeadCount * c.headDim;
    float *x = state.m_x.data();
    float *normed = state.m_normed.data();
    auto &ws = state.m_workspace;

    for (size_t t = 0; t < count; ++t) {
        kernels::dequantizeRow(m_embedding, size_t(tokens[t]), x + t * hidden);
        for (size_t i = 0; i < half; ++i) {
            const double angle = double(first + t) * m_inverseFrequencies[i];
            state.m_cos[t * half + i] = float(std::cos(angle));
            state.m_sin[t * half + i] = float(std::sin(angle));
        }
    }

    for (size_t l = 0; l < m_layers.size(); ++l) {
        const Layer &layer = m_layers[l];
        for (size_t t = 0; t < count; ++t)
            kernels::rmsNorm(x + t * hidden, layer.inputNorm.data(), c.rmsNormEps, normed + t * hidden,
                             hidden);
        const LinearJob qkv[] = {
            {&layer.q, layer.qBias.empty() ? nullptr : layer.qBias.data(), state.m_q.data()},
            {&layer.k, layer.kBias.empty() ? nullptr : layer.kBias.data(), state.m_k.data()},
            {&layer.v, layer.vBias.empty() ? nullptr : layer.vBias.data(), state.m_v.data()},
        };
        linear(pool, ws, qkv, normed, count);
        auto &cache = state.m_layers[l];
        for (size_t t = 0; t < count; ++t) {
            const float *cosines = state.m_cos.data() + t * half;
            const float *sines = state.m_sin.data() + t * half;
            for (size_t h = 0; h < c.headCount; ++h) {
                float *q = state.m_q.data() + t * qWidth + h * c.headDim;
                if (c.qkNorm)
                    kernels::rmsNorm(q, layer.qNorm.data(), c.rmsNormEps, q, c.headDim);
                kernels::rope(q, cosines, sines, half);
            }
            for (size_t h = 0; h < c.kvHeadCount; ++h) {
                float *k = state.m_k.data() + t * kvWidth + h * c.headDim;
                if (c.qkNorm)
                    kernels::rmsNorm(k, layer.kNorm.data(), c.rmsNormEps, k, c.headDim);
                kernels::rope(k, cosines, sines, half);
            }
            std::memcpy(cache.keys.data() + (first + t) * kvWidth, state.m_k.data() + t * kvWidth,
                        kvWidth * sizeof(float));
            std::memcpy(cache.values.data() + (first + t) * kvWidth, state.m_v.data() + t * kvWidth,
                        kvWidth * sizeof(float));
        }
        attention(pool, state, l, count, first);

        const LinearJob output[] = {{&layer.o, nullptr, state.m_projected.data()}};
        linear(pool, ws, output, state.m_attention.data(), count);
        kernels::add(x, state.m_projected.data(), count * hidden);

        for (size_t t = 0; t < count; ++t)
            kernels::rmsNorm(x + t * hidden, layer.postNorm.data(), c.rmsNormEps, normed + t * hidden,
                             hidden);
        const LinearJob gateUp[] = {{&layer.gate, nullptr, state.m_gate.data()},
                                    {&layer.up, nullptr, state.m_up.data()}};
        linear(pool, ws, gateUp, normed, count);
        // One token's activation takes a few microseconds: less than waking the pool.
        const size_t inner = c.intermediateSize;
        if (count == 1)
            kernels::siluMul(state.m_gate.data(), state.m_up.data(), inner);
        else
            pool.parallelFor(count * inner, 64, [&](size_t begin, size_t end, size_t) {
                kernels::siluMul(state.m_gate.data() + begin, state.m_up.data() + begin, end - begin);
            });
        const LinearJob down[] = {{&layer.down, nullptr, state.m_projected.data()}};
        linear(pool, ws, down, state.m_gate.data(), count);
        kernels::add(x, state.m_projected.data(), count * hidden);
    }
    state.m_length = first + count;
    if (!logits)
        return; // an earlier step of a longer prompt: only the cache matters

    const size_t firstOut = allLogits ? 0 : count - 1;
    for (size_t t = firstOut; t < count; ++t)
        kernels::rmsNorm(x + t * hidden, m_finalNorm.data(), c.rmsNormEps, normed + t * hidden, hidden);
    const LinearJob head[] = {{&m_outputHead, nullptr, logits}};
    linear(pool, ws, head, normed + firstOut * hidden, count - firstOut);
}

void DecoderModel::attention(ThreadPool &pool, DecoderState &state, size_t layerIndex, size_t count,
                             size_t first) const
{
    const auto &c = m_config;
    const size_t qWidth = c.headCount * c.headDim;
    const size_t kvWidth = c.kvHeadCount * c.headDim;
    const size_t group = c.headCount / c.kvHeadCount;
    const float scale = 1.0f / std::sqrt(float(c.headDim));
    if (count == 1)
        return singleTokenAttention(pool, state, layerIndex, first);
    const auto &cache = state.m_layers[layerIndex];
    auto &ws = state.m_workspace;
    const size_t threads = pool.threadCount();
    for (size_t t = 0; t < threads; ++t)
        if (ws.threadScores(t).size() < first + count)
            ws.threadScores(t).resize(state.m_capacity);
    const size_t items = count * c.headCount;
    // One (token, head) item at a time from a shared counter: later tokens see
    // more positions, and a thread held back leaves its items to the others.
    std::atomic<size_t> nextItem{0};
    pool.run([&](size_t threadIndex) {
        float *scores = ws.threadScores(threadIndex).data();
        for (size_t item; (item = nextItem.fetch_add(1, std::memory_order_relaxed)) < items;) {
            const size_t t = item / c.headCount;
            const size_t h = item % c.headCount;
            const size_t kvHead = h / group;
            const size_t positions = first + t + 1;
            const float *q = state.m_q.data() + t * qWidth + h * c.headDim;
            kernels::rowDots(q, cache.keys.data() + kvHead * c.headDim, kvWidth, positions, c.headDim, scale,
                             scores);
            kernels::softmax(scores, positions);
            kernels::weightedRowSum(scores, cache.values.data() + kvHead * c.headDim, kvWidth, positions,
                                    c.headDim, state.m_attention.data() + t * qWidth + h * c.headDim);
        }
    });
}

// A generated token: the cache is read in blocks of positions, each block once
// for all query heads that share its key-value head (from the caches of the
// core that reads it), and the blocks' partial results are merged with the
// usual rescaling of a split softmax. More items than heads keep every thread
// busy on a long cache.
void DecoderModel::singleTokenAttention(ThreadPool &pool, DecoderState &state, size_t layerIndex,
                                        size_t position) const
{
    constexpr size_t kBlockPositions = 64;
    const auto &c = m_config;
    const size_t kvWidth = c.kvHeadCount * c.headDim;
    const size_t group = c.headCount / c.kvHeadCount;
    const float scale = 1.0f / std::sqrt(float(c.headDim));
    const auto &cache = state.m_layers[layerIndex];
    auto &ws = state.m_workspace;
    const size_t positions = position + 1;
    const size_t blocks = (positions + kBlockPositions - 1) / kBlockPositions;
    for (size_t t = 0; t < pool.threadCount(); ++t)
        if (ws.threadScores(t).size() < kBlockPositions)
            ws.threadScores(t).resize(kBlockPositions);
    state.m_blockMaxima.resize(blocks * c.headCount);
    state.m_blockSums.resize(blocks * c.headCount);
    state.m_blockValues.resize(blocks * c.headCount * c.headDim);

    const size_t items = blocks * c.kvHeadCount;
    std::atomic<size_t> nextItem{0};
    pool.run([&](size_t threadIndex) {
        float *scores = ws.threadScores(threadIndex).data();
        for (size_t item; (item = nextItem.fetch_add(1, std::memory_order_relaxed)) < items;) {
            const size_t block = item / c.kvHeadCount, kvHead = item % c.kvHeadCount;
            const size_t begin = block * kBlockPositions;
            const size_t count = std::min(kBlockPositions, positions - begin);
            const float *keys = cache.keys.data() + begin * kvWidth + kvHead * c.headDim;
            const float *values = cache.values.data() + begin * kvWidth + kvHead * c.headDim;
            for (size_t h = kvHead * group; h < (kvHead + 1) * group; ++h) {
                kernels::rowDots(state.m_q.data() + h * c.headDim, keys, kvWidth, count, c.headDim, scale,
                                 scores);
                const size_t top = size_t(std::max_element(scores, scores + count) - scores);
                const float largest = scores[top];
                kernels::softmax(scores, count);
                // The largest score's weight is exp(0) / Σ exp: its inverse is the block's sum.
                const size_t slot = block * c.headCount + h;
                state.m_blockMaxima[slot] = largest;
                state.m_blockSums[slot] = 1.0f / scores[top];
                kernels::weightedRowSum(scores, values, kvWidth, count, c.headDim,
                                        state.m_blockValues.data() + slot * c.headDim);
            }
        }
    });

    for (size_t h = 0; h < c.headCount; ++h) {
        float largest = -INFINITY;
        for (size_t b = 0; b < blocks; ++b)
            largest = std::max(largest, state.m_blockMaxima[b * c.headCount + h]);
        float total = 0;
        for (size_t b = 0; b < blocks; ++b)
            total += std::exp(state.m_blockMaxima[b * c.headCount + h] - largest) *
                     state.m_blockSums[b * c.headCount + h];
        float *out = state.m_attention.data() + h * c.headDim;
        std::fill_n(out, c.headDim, 0.0f);
        for (size_t b = 0; b < blocks; ++b) {
            const size_t slot = b * c.headCount + h;
            const float weight =
                std::exp(state.m_blockMaxima[slot] - largest) * state.m_blockSums[slot] / total;
            kernels::addScaled(out, state.m_blockValues.data() + slot * c.headDim, weight, c.headDim);
        }
    }
}

} // namespace quelton::ml
