#pragma once

#include "ml/io/WeightSet.h"
#include "ml/kernels/Linear.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/tensor/WeightMatrix.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quelton::ml {

// The shape of a BERT or XLM-R encoder as its config.json describes it.
struct EncoderConfig
{
    enum class Architecture
    {
        Invalid = 0,
        Bert,
        XlmRoberta,
    };
    Architecture architecture = Architecture::Invalid;
    size_t hiddenSize = 0;
    size_t intermediateSize = 0;
    size_t layerCount = 0;
    size_t headCount = 0;
    size_t vocabSize = 0;
    size_t maxPositions = 0;
    size_t typeVocabSize = 2;
    float layerNormEps = 1e-12f;
    size_t paddingId = 0; // XLM-R numbers positions from paddingId + 1

    static EncoderConfig fromJson(const std::string &text);
    // Longest token sequence the position table allows.
    size_t maxTokens() const;
};

// Per-text scratch of an encoder run. Not thread-safe: one per concurrent user.
class EncoderState
{
public:
    EncoderState() = default;

private:
    friend class EncoderModel;
    std::vector<float> m_x, m_q, m_k, m_v, m_attention, m_projected, m_inner;
    Workspace m_workspace;
};

// Weights of a BERT / XLM-R encoder (post-norm transformer, GELU feed-forward),
// loaded once; immutable and shareable. forward() gives the last layer's vector
// of every token.
class EncoderModel
{
public:
    static std::shared_ptr<const EncoderModel> loadFolder(const std::filesystem::path &folder);
    static std::shared_ptr<const EncoderModel> fromWeights(const EncoderConfig &config, WeightSet weights);

    const EncoderConfig &config() const { return m_config; }

    // Token vectors (tokens × hiddenSize, row-major) of the last layer for one
    // sequence of ids (special tokens included). Throws MlError(InvalidArgument)
    // for an id outside the vocabulary or a sequence longer than maxTokens().
    std::vector<float> forward(ThreadPool &pool, EncoderState &state, std::span<const int32_t> tokens) const;

    size_t weightBytes() const; // bytes of the layer weights read per text

private:
    struct Layer
    {
        WeightMatrix q, k, v, o, intermediate, output;
        std::vector<float> qBias, kBias, vBias, oBias, intermediateBias, outputBias;
        std::vector<float> attentionNormWeight, attentionNormBias, outputNormWeight, outputNormBias;
    };
    EncoderModel(const EncoderConfig &config, WeightSet weights);

    EncoderConfig m_config;
    WeightSet m_weights;
    WeightMatrix m_wordEmbeddings, m_positionEmbeddings, m_typeEmbeddings;
    std::vector<float> m_embeddingNormWeight, m_embeddingNormBias;
    std::vector<Layer> m_layers;
};

} // namespace quelton::ml
