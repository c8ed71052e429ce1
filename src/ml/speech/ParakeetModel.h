#pragma once

#include "ml/io/WeightSet.h"
#include "ml/kernels/Linear.h"
#include "ml/kernels/SequenceOps.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/speech/ParakeetConfig.h"
#include "ml/tensor/WeightMatrix.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quelton::ml {

// One token chosen by the greedy token-and-duration decoder.
struct DecodedToken
{
    int32_t id = 0;
    size_t frame = 0;     // encoder frame it was emitted at
    size_t duration = 0;  // frames the duration head gave it
    float confidence = 0; // softmax probability of the token among all tokens and the blank
};

// Scratch of one recognition. Not thread-safe: one per concurrent user.
class ParakeetState
{
public:
    ParakeetState() = default;

private:
    friend class ParakeetModel;
    ops::ConvScratch m_conv;
    Workspace m_workspace;
    std::vector<std::vector<float>> m_headScratch;
};

// Weights of a FastConformer-TDT recogniser in the MLX module layout (encoder,
// prediction network, joint), loaded once; immutable and shareable between
// threads, each with its own ParakeetState and pool.
class ParakeetModel
{
public:
    // Reads config.json and model.safetensors; checks every tensor the graph
    // uses for presence, type and shape. Throws MlError naming the file and tensor.
    static std::shared_ptr<const ParakeetModel> loadFolder(const std::filesystem::path &folder);
    static std::shared_ptr<const ParakeetModel> fromWeights(const ParakeetConfig &config, WeightSet weights,
                                                            const QuantizationConfig &quantization = {});

    const ParakeetConfig &config() const { return m_config; }

    // Encoder output (encodedLength(frames) × modelWidth) for features of
    // `frames` rows of featureCount values (MelSpectrogram::compute()).
    std::vector<float> encode(ThreadPool &pool, ParakeetState &state, std::span<const float> features,
                              size_t frames) const;
    // Greedy token-and-duration decoding of an encoder output, from a fresh
    // prediction network. At most maxSymbolsPerStep tokens are taken at one
    // frame before it moves on (0: the configuration's value).
    std::vector<DecodedToken> decodeGreedy(ThreadPool &pool, ParakeetState &state,
                                           std::span<const float> encoded, size_t length,
                                           size_t maxSymbolsPerStep = 0) const;
    // Joint logits (vocabSize + 1 tokens, then the durations) for every encoder
    // frame against one prediction-network output; used by tests.
    std::vector<float> jointLogits(ThreadPool &pool, ParakeetState &state, std::span<const float> encoded,
                                   size_t length, std::span<const float> prediction) const;
    // Prediction-network output after feeding `tokens` from the start state
    // (the first step takes a zero input, as for the blank).
    std::vector<float> predict(std::span<const int32_t> tokens) const;

    // Multiply-adds of the encoder's matrix products for `frames` feature frames.
    double encoderMultiplyAdds(size_t frames) const;

private:
    struct Layer
    {
        std::vector<float> ff1NormW, ff1NormB, attNormW, attNormB, convNormW, convNormB, ff2NormW, ff2NormB,
            outNormW, outNormB;
        WeightMatrix ff1In, ff1Out, ff2In, ff2Out, q, k, v, o, pos;
        std::vector<float> ff1InB, ff1OutB, ff2InB, ff2OutB, qB, kB, vB, oB;
        std::vector<float> posBiasU, posBiasV; // heads × headWidth
        ops::Conv1d pointwise1, pointwise2;
        ops::Depthwise depthwise;
        std::vector<float> bnScale, bnShift;
    };
    struct PredictionState
    {
        std::vector<float> h, c; // layers × width
        std::vector<float> output;
    };

    ParakeetModel(const ParakeetConfig &config, WeightSet weights, const QuantizationConfig &quantization);
    void subsample(ThreadPool &pool, ParakeetState &state, std::span<const float> features, size_t frames,
                   std::vector<float> &x) const;
    void runLayer(ThreadPool &pool, ParakeetState &state, const Layer &layer, std::vector<float> &x,
                  size_t length, const std::vector<float> &positions) const;
    void attention(ThreadPool &pool, ParakeetState &state, const Layer &layer, const float *normed,
                   size_t length, const std::vector<float> &positions, float *out) const;
    void feedForward(ThreadPool &pool, ParakeetState &state, const WeightMatrix &in, const float *inBias,
                     const WeightMatrix &out, const float *outBias, const float *normed, size_t length,
                     float *y) const;
    PredictionState startPrediction() const;
    void advancePrediction(PredictionState &state, int32_t token) const;

    ParakeetConfig m_config;
    WeightSet m_weights;
    ops::Conv2d m_subsampleFirst;
    std::vector<ops::Depthwise> m_subsampleDepthwise;
    std::vector<ops::Conv2d> m_subsamplePointwise;
    WeightMatrix m_subsampleOut;
    std::vector<float> m_subsampleOutBias;
    std::vector<Layer> m_layers;
    WeightMatrix m_embedding;
    std::vector<ops::Lstm> m_predictionLstm;
    WeightMatrix m_jointEncoder, m_jointPrediction, m_jointOut;
    std::vector<float> m_jointEncoderBias, m_jointPredictionBias, m_jointOutBias;
};

} // namespace quelton::ml
