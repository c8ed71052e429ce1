#pragma once

#include "ml/audio/KaldiFbank.h"
#include "ml/io/WeightSet.h"
#include "ml/kernels/SequenceOps.h"
#include "ml/kernels/ThreadPool.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quelton::ml {

// The speaker-embedding network: a ResNet34 (basic blocks, batch norm folded
// into every convolution) over the 80-bin filterbank, statistics pooling over
// time (weighted mean and unbiased standard deviation per channel and
// frequency), and one linear layer to the embedding. Kernels are stored
// [out][frequency][time][in]; the image is frequency × time × channels.
//
// The network's trunk runs once per audio chunk (features()); pooling then
// gives one embedding per frame weighting (one per local speaker).
// Loaded once; immutable and shareable.
class SpeakerEmbeddingModel
{
public:
    // Output of the trunk for one chunk: frequency × time × channels.
    struct FeatureMap
    {
        std::vector<float> values;
        size_t frequencies = 0, frames = 0, channels = 0;
    };

    static std::shared_ptr<const SpeakerEmbeddingModel> loadFolder(const std::filesystem::path &folder);
    static std::shared_ptr<const SpeakerEmbeddingModel> fromWeights(WeightSet weights);

    size_t dimension() const { return m_embedding.rows; }
    const KaldiFbank &fbank() const { return m_fbank; }

    // Filterbank and trunk of a mono 16 kHz clip.
    FeatureMap features(ThreadPool &pool, std::span<const float> pcm) const;
    // The embedding for per-frame weights over the clip (any frame rate: they
    // are stretched to the map's frames by nearest neighbour); no weights: all 1.
    std::vector<float> pool(const FeatureMap &map, std::span<const float> weights) const;
    std::vector<float> embed(ThreadPool &pool, std::span<const float> pcm) const;

private:
    struct Block
    {
        ops::Conv2d conv1, conv2;
        bool hasShortcut = false;
        ops::Conv2d shortcut;
    };
    explicit SpeakerEmbeddingModel(WeightSet weights);

    WeightSet m_weights;
    KaldiFbank m_fbank;
    ops::Conv2d m_stem;
    std::vector<Block> m_blocks;
    WeightMatrix m_embedding;
    std::vector<float> m_embeddingBias;
};

} // namespace quelton::ml
