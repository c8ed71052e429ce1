#include "ml/speech/SpeakerEmbeddingModel.h"

#include "ml/MlError.h"
#include "ml/kernels/Kernels.h"
#include "ml/speech/SpeechWeights.h"

#include <cmath>

namespace quelton::ml {

namespace {

size_t leadingDim(const WeightSet &weights, const std::string &name)
{
    const auto &info = weights.require(name);
    if (info.shape.size() != 4)
        throw MlError(MlErrorCode::InvalidModelFile,
                      "Tensor '" + name + "' has shape " + info.shapeText() + ", expected 4 dimensions");
    return size_t(info.shape[0]);
}

size_t strided(size_t n, size_t stride)
{
    return (n - 1) / stride + 1;
}

} // namespace

std::shared_ptr<const SpeakerEmbeddingModel>
SpeakerEmbeddingModel::loadFolder(const std::filesystem::path &folder)
{
    return speech::loadSafeTensorsFolder<SpeakerEmbeddingModel>(folder);
}

std::shared_ptr<const SpeakerEmbeddingModel> SpeakerEmbeddingModel::fromWeights(WeightSet weights)
{
    return std::shared_ptr<const SpeakerEmbeddingModel>(new SpeakerEmbeddingModel(std::move(weights)));
}

SpeakerEmbeddingModel::SpeakerEmbeddingModel(WeightSet weights) : m_weights(std::move(weights))
{
    using namespace speech;
    const auto &w = m_weights;
    size_t channels = leadingDim(w, "conv1.weight");
    m_stem = loadConv2d(w, "conv1", 1, channels, 3, 1, 1);
    size_t frequencies = m_fbank.settings().binCount;
    for (size_t stage = 1; stage <= 4; ++stage) {
        const std::string prefix = "layer" + std::to_string(stage) + ".";
        if (!w.contains(prefix + "0.conv1.weight"))
            throw MlError(MlErrorCode::InvalidModelFile,
                          "Model weights lack the tensor '" + prefix + "0.conv1.weight'");
        const size_t stageChannels = leadingDim(w, prefix + "0.conv1.weight");
        const size_t stride = stage == 1 ? 1 : 2;
        for (size_t b = 0; w.contains(prefix + std::to_string(b) + ".conv1.weight"); ++b) {
            const std::string name = prefix + std::to_string(b) + ".";
            Block block;
            const size_t blockStride = b == 0 ? stride : 1;
            block.conv1 = loadConv2d(w, name + "conv1", channels, stageChannels, 3, blockStride, 1);
            block.conv2 = loadConv2d(w, name + "conv2", stageChannels, stageChannels, 3, 1, 1);
            const bool needsShortcut = blockStride != 1 || channels != stageChannels;
            for (const char *shortcut : {"shortcut", "shortcut.0"})
                if (w.contains(name + shortcut + ".weight")) {
                    block.shortcut =
                        loadConv2d(w, name + shortcut, channels, stageChannels, 1, blockStride, 0);
                    block.hasShortcut = true;
                    break;
                }
            if (needsShortcut && !block.hasShortcut)
                throw MlError(MlErrorCode::InvalidModelFile,
                              "Model weights lack the tensor '" + name + "shortcut.weight'");
            channels = stageChannels;
            m_blocks.push_back(std::move(block));
        }
        if (stride == 2)
            frequencies = strided(frequencies, 2);
    }
    const auto &embedding = w.require("embedding.weight");
    if (embedding.shape.size() != 2)
        throw MlError(MlErrorCode::InvalidModelFile,
                      "Tensor 'embedding.weight' has shape " + embedding.shapeText());
    const int64_t dimension = embedding.shape[0];
    m_embedding = loadMatrixView(w, "embedding.weight", {dimension, int64_t(2 * channels * frequencies)});
    m_embeddingBias = loadFloats(w, "embedding.bias", {dimension});
}

SpeakerEmbeddingModel::FeatureMap SpeakerEmbeddingModel::features(ThreadPool &pool,
                                                                  std::span<const float> pcm) const
{
    FeatureMap map;
    const size_t frames = m_fbank.frameCount(pcm.size());
    if (frames == 0)
        return map;
    const size_t bins = m_fbank.settings().binCount;
    const auto fbank = m_fbank.compute(pcm);
    // frames × bins → frequency × time × 1.
    std::vector<float> a(bins * frames), b, c, shortcut;
    for (size_t t = 0; t < frames; ++t)
        for (size_t f = 0; f < bins; ++f)
            a[f * frames + t] = fbank[t * bins + f];
    ops::ConvScratch scratch;
    size_t height = bins, width = frames;
    b.resize(height * width * m_stem.out);
    ops::conv2d(pool, scratch, m_stem, a.data(), height, width, b.data(), {.relu = true});
    for (const auto &block : m_blocks) {
        const size_t stride = block.conv1.stride;
        const size_t outH = strided(height, stride), outW = strided(width, stride), out = block.conv1.out;
        a.resize(outH * outW * out);
        ops::conv2d(pool, scratch, block.conv1, b.data(), height, width, a.data(), {.relu = true});
        c.resize(a.size());
        const float *residual = b.data();
        if (block.hasShortcut) {
            shortcut.resize(c.size());
            ops::conv2d(pool, scratch, block.shortcut, b.data(), height, width, shortcut.data());
            residual = shortcut.data();
        }
        ops::conv2d(pool, scratch, block.conv2, a.data(), outH, outW, c.data(), {residual, true});
        b.swap(c);
        height = outH;
        width = outW;
    }
    map.values = std::move(b);
    map.frequencies = height;
    map.frames = width;
    map.channels = m_blocks.empty() ? m_stem.out : m_blocks.back().conv1.out;
    return map;
}

std::vector<float> SpeakerEmbeddingModel::pool(const FeatureMap &map, std::span<const float> weights) const
{
    const size_t features = map.channels * map.frequencies, frames = map.frames;
    std::vector<double> frameWeights(frames, 1.0);
    if (!weights.empty())
        for (size_t t = 0; t < frames; ++t)
            frameWeights[t] = weights[std::min(weights.size() - 1, t * weights.size() / frames)];
    double v1 = 1e-8, v2 = 0;
    for (double w : frameWeights) {
        v1 += w;
        v2 += w * w;
    }
    // Statistics per (channel, frequency), channel-major: index c · frequencies + f.
    std::vector<float> stats(2 * features);
    for (size_t f = 0; f < map.frequencies; ++f)
        for (size_t c = 0; c < map.channels; ++c) {
            double mean = 0;
            for (size_t t = 0; t < frames; ++t)
                mean += frameWeights[t] * map.values[(f * frames + t) * map.channels + c];
            mean /= v1;
            double var = 0;
            for (size_t t = 0; t < frames; ++t) {
                const double d = map.values[(f * frames + t) * map.channels + c] - mean;
                var += frameWeights[t] * d * d;
            }
            var /= (v1 - v2 / v1 + 1e-8);
            stats[c * map.frequencies + f] = float(mean);
            stats[features + c * map.frequencies + f] = float(std::sqrt(std::max(var, 0.0)));
        }
    std::vector<float> embedding(m_embedding.rows);
    kernels::matVec(m_embedding, stats.data(), embedding.data(), 0, m_embedding.rows);
    kernels::add(embedding.data(), m_embeddingBias.data(), embedding.size());
    return embedding;
}

std::vector<float> SpeakerEmbeddingModel::embed(ThreadPool &pool, std::span<const float> pcm) const
{
    const auto map = features(pool, pcm);
    if (map.frames == 0)
        throw MlError(MlErrorCode::InvalidArgument, "audio too short for a speaker embedding");
    return this->pool(map, {});
}

} // namespace quelton::ml
