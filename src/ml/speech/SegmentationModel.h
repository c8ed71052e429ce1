#pragma once

#include "ml/io/WeightSet.h"
#include "ml/kernels/SequenceOps.h"
#include "ml/kernels/ThreadPool.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quelton::ml {

// The speaker-segmentation network (SincNet front end already turned into
// plain filters, four bidirectional LSTM layers, two linear layers and a
// powerset classifier) in the MLX layout. For a 10 s chunk of 16 kHz audio it
// gives log-probabilities of 7 powerset classes over up to 3 local speakers
// ({}, {1}, {2}, {3}, {1,2}, {1,3}, {2,3}) for 589 frames, one every 270
// samples, each seeing 991 samples.
//
// Loaded once; immutable and shareable. forward() may run on several threads,
// each with its own pool.
class SegmentationModel
{
public:
    static constexpr size_t kChunkSamples = 160000;
    static constexpr size_t kClassCount = 7;
    static constexpr size_t kLocalSpeakers = 3;
    static constexpr size_t kFrameStep = 270;      // samples between frames
    static constexpr size_t kReceptiveField = 991; // samples one frame sees

    // Reads model.safetensors (config.json must be a JSON object); the layer sizes come
    // from the tensors, every one checked. Throws MlError naming file and tensor.
    static std::shared_ptr<const SegmentationModel> loadFolder(const std::filesystem::path &folder);
    static std::shared_ptr<const SegmentationModel> fromWeights(WeightSet weights);

    // Frames of a chunk of `samples` samples.
    static size_t frameCount(size_t samples);
    // log-probabilities, frameCount(chunk.size()) rows of kClassCount.
    std::vector<float> forward(ThreadPool &pool, std::span<const float> chunk) const;
    // Speakers active in each powerset class, as bit masks.
    static uint8_t classSpeakers(size_t powersetClass);

private:
    explicit SegmentationModel(WeightSet weights);

    WeightSet m_weights;
    std::vector<float> m_waveNormWeight, m_waveNormBias;
    ops::Conv1d m_filters;
    std::vector<ops::Conv1d> m_convs;
    std::vector<std::vector<float>> m_normWeights, m_normBiases;
    std::vector<ops::Lstm> m_forward, m_backward;
    std::vector<WeightMatrix> m_linear;
    std::vector<std::vector<float>> m_linearBias;
    WeightMatrix m_classifier;
    std::vector<float> m_classifierBias;
};

} // namespace quelton::ml
