#include "ml/speech/SegmentationModel.h"

#include "ml/MlError.h"
#include "ml/speech/SpeechWeights.h"

#include <cmath>

namespace quelton::ml {

namespace {

constexpr size_t kFilterStride = 10;
constexpr size_t kFilterTaps = 251;
constexpr size_t kPool = 3;
constexpr size_t kConvKernel = 5;
constexpr float kSlope = 0.01f;
constexpr float kNormEps = 1e-5f;

int64_t dim(const WeightSet &weights, const std::string &name, size_t axis, size_t rank)
{
    const auto &info = weights.require(name);
    if (info.shape.size() != rank)
        throw MlError(MlErrorCode::InvalidModelFile, "Tensor '" + name + "' has shape " + info.shapeText() +
                                                         ", expected " + std::to_string(rank) +
                                                         " dimensions");
    return info.shape[axis];
}

} // namespace

std::shared_ptr<const SegmentationModel> SegmentationModel::loadFolder(const std::filesystem::path &folder)
{
    return speech::loadSafeTensorsFolder<SegmentationModel>(folder);
}

std::shared_ptr<const SegmentationModel> SegmentationModel::fromWeights(WeightSet weights)
{
    return std::shared_ptr<const SegmentationModel>(new SegmentationModel(std::move(weights)));
}

SegmentationModel::SegmentationModel(WeightSet weights) : m_weights(std::move(weights))
{
    using namespace speech;
    const auto &w = m_weights;
    m_waveNormWeight = loadFloats(w, "sincnet.wav_norm.weight", {1});
    m_waveNormBias = loadFloats(w, "sincnet.wav_norm.bias", {1});
    const size_t filters = size_t(dim(w, "sincnet.conv.0.weight", 0, 3));
    const size_t taps = size_t(dim(w, "sincnet.conv.0.weight", 1, 3));
    if (taps != kFilterTaps)
        throw MlError(MlErrorCode::UnsupportedModel,
                      "Tensor 'sincnet.conv.0.weight' has " + std::to_string(taps) +
                          " taps; the frame timing needs " + std::to_string(kFilterTaps));
    m_filters = loadConv1d(w, "sincnet.conv.0", 1, filters, taps, kFilterStride, 0, 0);
    size_t channels = filters;
    for (size_t i = 1; i <= 2; ++i) {
        const std::string name = "sincnet.conv." + std::to_string(i);
        const size_t out = size_t(dim(w, name + ".weight", 0, 3));
        m_convs.push_back(loadConv1d(w, name, channels, out, kConvKernel, 1, 0, 0));
        channels = out;
    }
    size_t normChannels[3] = {filters, m_convs[0].out, m_convs[1].out};
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = "sincnet.norm." + std::to_string(i);
        m_normWeights.push_back(loadFloats(w, name + ".weight", {int64_t(normChannels[i])}));
        m_normBiases.push_back(loadFloats(w, name + ".bias", {int64_t(normChannels[i])}));
    }
    size_t input = channels;
    for (size_t layer = 0; w.contains("lstm_fwd.layers." + std::to_string(layer) + ".Wx"); ++layer) {
        const std::string suffix = ".layers." + std::to_string(layer);
        const size_t hidden = size_t(dim(w, "lstm_fwd" + suffix + ".Wh", 1, 2));
        m_forward.push_back(loadLstm(w, "lstm_fwd" + suffix, input, hidden));
        m_backward.push_back(loadLstm(w, "lstm_bwd" + suffix, input, hidden));
        input = 2 * hidden;
    }
    if (m_forward.empty())
        throw MlError(MlErrorCode::InvalidModelFile, "Model weights lack the tensor 'lstm_fwd.layers.0.Wx'");
    for (size_t i = 0; w.contains("linear." + std::to_string(i) + ".weight"); ++i) {
        const std::string name = "linear." + std::to_string(i);
        const size_t out = size_t(dim(w, name + ".weight", 0, 2));
        m_linear.push_back(loadMatrixView(w, name + ".weight", {int64_t(out), int64_t(input)}));
        m_linearBias.push_back(loadFloats(w, name + ".bias", {int64_t(out)}));
        input = out;
    }
    m_classifier = loadMatrixView(w, "classifier.weight", {int64_t(kClassCount), int64_t(input)});
    m_classifierBias = loadFloats(w, "classifier.bias", {int64_t(kClassCount)});
}

size_t SegmentationModel::frameCount(size_t samples)
{
    // Filters (251 taps, stride 10), then three rounds of pooling by 3 with
    // 5-tap convolutions between them.
    if (samples < kReceptiveField)
        return 0;
    size_t length = (samples - kFilterTaps) / kFilterStride + 1;
    length /= kPool;
    length = (length - (kConvKernel - 1)) / kPool;
    return (length - (kConvKernel - 1)) / kPool;
}

uint8_t SegmentationModel::classSpeakers(size_t powersetClass)
{
    static constexpr uint8_t table[kClassCount] = {0, 1, 2, 4, 3, 5, 6};
    return table[powersetClass];
}

std::vector<float> SegmentationModel::forward(ThreadPool &pool, std::span<const float> chunk) const
{
    if (chunk.size() < m_filters.kernel)
        return {};
    ops::ConvScratch scratch;
    std::vector<float> wave(chunk.begin(), chunk.end());
    ops::instanceNorm(wave.data(), wave.size(), 1, m_waveNormWeight.data(), m_waveNormBias.data(), kNormEps);

    size_t length = m_filters.outputLength(wave.size());
    std::vector<float> a(length * m_filters.out), b;
    ops::conv1d(pool, scratch, m_filters, wave.data(), wave.size(), a.data());
    for (auto &value : a)
        value = std::abs(value);
    size_t channels = m_filters.out;
    auto poolNormActivate = [&](size_t normIndex) {
        b.resize(length / kPool * channels);
        ops::maxPool1d(a.data(), length, channels, kPool, b.data());
        length /= kPool;
        ops::instanceNorm(b.data(), length, channels, m_normWeights[normIndex].data(),
                          m_normBiases[normIndex].data(), kNormEps);
        ops::leakyRelu(b.data(), b.size(), kSlope);
    };
    poolNormActivate(0);
    for (size_t i = 0; i < m_convs.size(); ++i) {
        const auto &conv = m_convs[i];
        const size_t outLength = conv.outputLength(length);
        a.resize(outLength * conv.out);
        ops::conv1d(pool, scratch, conv, b.data(), length, a.data());
        length = outLength;
        channels = conv.out;
        poolNormActivate(i + 1);
    }

    for (size_t layer = 0; layer < m_forward.size(); ++layer) {
        const size_t hidden = m_forward[layer].hidden;
        a.assign(length * 2 * hidden, 0.0f);
        ops::lstmSequence(pool, scratch.workspace, m_forward[layer], b.data(), length, false, a.data(),
                          2 * hidden);
        ops::lstmSequence(pool, scratch.workspace, m_backward[layer], b.data(), length, true,
                          a.data() + hidden, 2 * hidden);
        b.swap(a);
    }
    for (size_t i = 0; i < m_linear.size(); ++i) {
        a.resize(length * m_linear[i].rows);
        ops::dense(pool, scratch.workspace, m_linear[i], m_linearBias[i].data(), b.data(), length, a.data());
        ops::leakyRelu(a.data(), a.size(), kSlope);
        b.swap(a);
    }
    a.resize(length * kClassCount);
    ops::dense(pool, scratch.workspace, m_classifier, m_classifierBias.data(), b.data(), length, a.data());
    ops::logSoftmaxRows(a.data(), length, kClassCount);
    return a;
}

} // namespace quelton::ml
