#pragma once

#include "ml/io/WeightSet.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/models/DecoderConfig.h"
#include "ml/models/DecoderState.h"
#include "ml/tensor/WeightMatrix.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quelton::ml {

// Weights of a Llama / Qwen2 / Qwen3 decoder, loaded once and never changed:
// share one instance between any number of DecoderStates. forward() is const
// and touches only the state it is given, so two states may run at once on
// different pools; the runtime serialises generations anyway (LanguageModel).
class DecoderModel
{
public:
    // Reads config.json and the safetensors weights of a model folder.
    static std::shared_ptr<const DecoderModel> loadFolder(const std::filesystem::path &folder);
    // Builds a model from weights already at hand (tests, benchmarks).
    static std::shared_ptr<const DecoderModel> fromWeights(const DecoderConfig &config, WeightSet weights,
                                                           const QuantizationConfig &quantization);

    const DecoderConfig &config() const { return m_config; }

    // Runs `tokens` at the next positions of `state`, appending to its cache.
    // Writes the logits of the last token (vocab values), or of every token
    // (tokens × vocab) when allLogits is set; nothing when logits is null. Throws MlError(InvalidArgument)
    // for a token outside the vocabulary.
    void forward(ThreadPool &pool, DecoderState &state, std::span<const int32_t> tokens, float *logits,
                 bool allLogits = false) const;

    // Bytes of weights one generated token reads (all layers + output head).
    size_t bytesPerToken() const;

private:
    friend class DecoderState;
    struct Layer
    {
        std::vector<float> inputNorm, postNorm, qNorm, kNorm, qBias, kBias, vBias;
        WeightMatrix q, k, v, o, gate, up, down;
    };
    DecoderModel(const DecoderConfig &config, WeightSet weights, const QuantizationConfig &quantization);
    void attention(ThreadPool &pool, DecoderState &state, size_t layer, size_t tokens,
                   size_t firstPosition) const;
    void singleTokenAttention(ThreadPool &pool, DecoderState &state, size_t layer, size_t position) const;

    DecoderConfig m_config;
    WeightSet m_weights;
    WeightMatrix m_embedding;
    WeightMatrix m_outputHead;
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    std::vector<double> m_inverseFrequencies;
};

} // namespace quelton::ml
