#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelton::ml {

// The shape of a decoder language model as its config.json describes it.
struct DecoderConfig
{
    enum class Architecture
    {
        Invalid = 0,
        Llama,
        Qwen2,
        Qwen3,
    };
    enum class RopeScaling
    {
        None = 0,
        Linear,
        Llama3,
    };

    Architecture architecture = Architecture::Invalid;
    size_t hiddenSize = 0;
    size_t intermediateSize = 0;
    size_t layerCount = 0;
    size_t headCount = 0;
    size_t kvHeadCount = 0;
    size_t headDim = 0;
    size_t vocabSize = 0;
    size_t maxPositions = 0;
    float rmsNormEps = 1e-6f;
    double ropeTheta = 10000.0;
    RopeScaling ropeScaling = RopeScaling::None;
    double ropeFactor = 1.0;
    double ropeLowFreqFactor = 1.0;
    double ropeHighFreqFactor = 4.0;
    double ropeOriginalMaxPositions = 8192.0;
    bool tiedEmbeddings = false;
    bool attentionBias = false; // biases on q, k, v
    bool qkNorm = false;        // RMSNorm per head on q and k (Qwen3)
    std::vector<int32_t> eosTokenIds;
    std::optional<int32_t> bosTokenId;

    // Parses config.json text; throws MlError (InvalidModelFile for bad JSON or
    // values, UnsupportedModel for other architectures or rope scalings).
    static DecoderConfig fromJson(const std::string &text);

    // Inverse frequencies of the rotary embedding, headDim/2 values, with scaling applied.
    std::vector<double> ropeInverseFrequencies() const;
};

} // namespace quelton::ml
