#include "ml/speech/ParakeetModel.h"

#include "ml/MlError.h"
#include "ml/io/SafeTensorsFile.h"
#include "ml/kernels/Kernels.h"
#include "ml/speech/SpeechWeights.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quelton::ml {

namespace {

constexpr float kNormEps = 1e-5f;

std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MlError(MlErrorCode::FileUnreadable, "Cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sinusoids of the relative positions length−1 … −(length−1), one row each.
std::vector<float> relativePositions(size_t length, size_t width)
{
    const size_t count = 2 * length - 1;
    std::vector<float> table(count * width);
    for (size_t row = 0; row < count; ++row) {
        const double position = double(length) - 1.0 - double(row);
        for (size_t i = 0; i < width; i += 2) {
            const double angle = position * std::exp(-double(i) * std::log(10000.0) / double(width));
            table[row * width + i] = float(std::sin(angle));
            if (i + 1 < width)
                table[row * width + i + 1] = float(std::cos(angle));
        }
    }
    return table;
}

size_t argmax(const float *x, size_t n)
{
    return size_t(std::max_element(x, x + n) - x);
}

} // namespace

std::shared_ptr<const ParakeetModel> ParakeetModel::loadFolder(const std::filesystem::path &folder)
{
    const auto configPath = folder / "config.json";
    const auto weightsPath = folder / "model.safetensors";
    speech::requireFile(configPath);
    speech::requireFile(weightsPath);
    const std::string text = readText(configPath);
    const auto config = speech::withFileContext(configPath, [&] { return ParakeetConfig::fromJson(text); });
    const auto quantization =
        speech::withFileContext(configPath, [&] { return QuantizationConfig::fromConfig(text); });
    WeightSet weights;
    weights.addFile(SafeTensorsFile::open(weightsPath));
    return speech::withFileContext(weightsPath,
                                   [&] { return fromWeights(config, std::move(weights), quantization); });
}

std::shared_ptr<const ParakeetModel> ParakeetModel::fromWeights(const ParakeetConfig &config,
                                                                WeightSet weights,
                                                                const QuantizationConfig &quantization)
{
    return std::shared_ptr<const ParakeetModel>(new ParakeetModel(config, std::move(weights), quantization));
}

ParakeetModel::ParakeetModel(const ParakeetConfig &config, WeightSet weights,
                             const QuantizationConfig &quantization)
    : m_config(config), m_weights(std::move(weights))
{
    using namespace speech;
    const auto &c = m_config;
    const auto &w = m_weights;
    const size_t d = c.modelWidth, ch = c.subsamplingChannels;
    auto linearLayer = [&](const std::string &module, size_t rows, size_t cols, std::vector<float> &bias) {
        auto matrix = loadWeightMatrix(w, module, rows, cols, quantization);
        bias = loadOptionalVector(w, module + ".bias", rows);
        return matrix;
    };

    const std::string pre = "encoder.pre_encode.";
    m_subsampleFirst = loadConv2d(w, pre + "conv.0", 1, ch, 3, 2, 1);
    for (size_t factor = c.subsamplingFactor / 2, i = 1; factor > 1; factor /= 2, ++i) {
        m_subsampleDepthwise.push_back(
            loadDepthwise2d(w, pre + "conv." + std::to_string(3 * i - 1), ch, 3, 2, 1));
        m_subsamplePointwise.push_back(loadConv2d(w, pre + "conv." + std::to_string(3 * i), ch, ch, 1, 1, 0));
    }
    m_subsampleOut = linearLayer(pre + "out", d, ch * c.subsampledFeatures(), m_subsampleOutBias);

    const auto dims = [](size_t a) { return std::vector<int64_t>{int64_t(a)}; };
    for (size_t i = 0; i < c.layerCount; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        Layer layer;
        auto norm = [&](const std::string &name, std::vector<float> &gamma, std::vector<float> &beta) {
            gamma = loadFloats(w, p + name + ".weight", dims(d));
            beta = loadFloats(w, p + name + ".bias", dims(d));
        };
        norm("norm_feed_forward1", layer.ff1NormW, layer.ff1NormB);
        norm("norm_self_att", layer.attNormW, layer.attNormB);
        norm("norm_conv", layer.convNormW, layer.convNormB);
        norm("norm_feed_forward2", layer.ff2NormW, layer.ff2NormB);
        norm("norm_out", layer.outNormW, layer.outNormB);
        layer.ff1In = linearLayer(p + "feed_forward1.linear1", c.feedForwardWidth, d, layer.ff1InB);
        layer.ff1Out = linearLayer(p + "feed_forward1.linear2", d, c.feedForwardWidth, layer.ff1OutB);
        layer.ff2In = linearLayer(p + "feed_forward2.linear1", c.feedForwardWidth, d, layer.ff2InB);
        layer.ff2Out = linearLayer(p + "feed_forward2.linear2", d, c.feedForwardWidth, layer.ff2OutB);
        layer.q = linearLayer(p + "self_attn.linear_q", d, d, layer.qB);
        layer.k = linearLayer(p + "self_attn.linear_k", d, d, layer.kB);
        layer.v = linearLayer(p + "self_attn.linear_v", d, d, layer.vB);
        layer.o = linearLayer(p + "self_attn.linear_out", d, d, layer.oB);
        std::vector<float> unusedPosBias;
        layer.pos = linearLayer(p + "self_attn.linear_pos", d, d, unusedPosBias);
        if (!unusedPosBias.empty())
            throw MlError(MlErrorCode::UnsupportedModel,
                          "Tensor '" + p + "self_attn.linear_pos.bias' is unexpected");
        const std::vector<int64_t> headShape{int64_t(c.headCount), int64_t(c.headWidth())};
        layer.posBiasU = loadFloats(w, p + "self_attn.pos_bias_u", headShape);
        layer.posBiasV = loadFloats(w, p + "self_attn.pos_bias_v", headShape);
        layer.pointwise1 = loadConv1d(w, p + "conv.pointwise_conv1", d, 2 * d, 1, 1, 0, 0);
        layer.depthwise =
            loadDepthwise1d(w, p + "conv.depthwise_conv", d, c.convKernel, 1, (c.convKernel - 1) / 2);
        layer.pointwise2 = loadConv1d(w, p + "conv.pointwise_conv2", d, d, 1, 1, 0, 0);
        const auto gamma = loadFloats(w, p + "conv.batch_norm.weight", dims(d));
        const auto beta = loadFloats(w, p + "conv.batch_norm.bias", dims(d));
        const auto mean = loadFloats(w, p + "conv.batch_norm.running_mean", dims(d));
        const auto var = loadFloats(w, p + "conv.batch_norm.running_var", dims(d));
        layer.bnScale.resize(d);
        layer.bnShift.resize(d);
        for (size_t j = 0; j < d; ++j) {
            layer.bnScale[j] = float(gamma[j] / std::sqrt(double(var[j]) + kNormEps));
            layer.bnShift[j] = beta[j] - mean[j] * layer.bnScale[j];
        }
        m_layers.push_back(std::move(layer));
    }

    const size_t pw = c.predictionWidth;
    m_embedding =
        loadMatrixView(w, "decoder.prediction.embed.weight", {int64_t(c.vocabSize + 1), int64_t(pw)});
    for (size_t i = 0; i < c.predictionLayers; ++i)
        m_predictionLstm.push_back(
            loadLstm(w, "decoder.prediction.dec_rnn.lstm." + std::to_string(i), pw, pw));
    m_jointEncoder = linearLayer("joint.enc", c.jointWidth, d, m_jointEncoderBias);
    m_jointPrediction = linearLayer("joint.pred", c.jointWidth, pw, m_jointPredictionBias);
    m_jointOut =
        linearLayer("joint.joint_net.2", c.vocabSize + 1 + c.durations.size(), c.jointWidth, m_jointOutBias);
}

void ParakeetModel::subsample(ThreadPool &pool, ParakeetState &state, std::span<const float> features,
                              size_t frames, std::vector<float> &x) const
{
    const auto &c = m_config;
    size_t height = frames, width = c.featureCount;
    std::vector<float> a(features.begin(), features.begin() + ptrdiff_t(frames * width)), b;
    auto next = [](size_t n) { return (n - 1) / 2 + 1; };
    b.resize(next(height) * next(width) * c.subsamplingChannels);
    ops::conv2d(pool, state.m_conv, m_subsampleFirst, a.data(), height, width, b.data());
    height = next(height);
    width = next(width);
    ops::relu(b.data(), b.size());
    for (size_t i = 0; i < m_subsampleDepthwise.size(); ++i) {
        a.resize(next(height) * next(width) * c.subsamplingChannels);
        ops::depthwiseConv2d(pool, m_subsampleDepthwise[i], b.data(), height, width, a.data());
        height = next(height);
        width = next(width);
        b.resize(a.size());
        ops::conv2d(pool, state.m_conv, m_subsamplePointwise[i], a.data(), height, width, b.data());
        ops::relu(b.data(), b.size());
    }
    // Flatten channel-major per frame (channel · width + bin), as the output layer expects.
    const size_t channels = c.subsamplingChannels;
    a.resize(height * channels * width);
    for (size_t t = 0; t < height; ++t)
        for (size_t f = 0; f < width; ++f)
            for (size_t ch = 0; ch < channels; ++ch)
                a[t * channels * width + ch * width + f] = b[(t * width + f) * channels + ch];
    x.resize(height * c.modelWidth);
    ops::dense(pool, state.m_workspace, m_subsampleOut,
               m_subsampleOutBias.empty() ? nullptr : m_subsampleOutBias.data(), a.data(), height, x.data());
}

std::vector<float> ParakeetModel::encode(ThreadPool &pool, ParakeetState &state,
                                         std::span<const float> features, size_t frames) const
{
    const auto &c = m_config;
    if (features.size() < frames * c.featureCount)
        throw MlError(MlErrorCode::InvalidArgument, "feature buffer shorter than its frame count");
    std::vector<float> x;
    if (frames == 0)
        return x;
    subsample(pool, state, features, frames, x);
    const size_t length = c.encodedLength(frames);
    if (length > c.maxPositions)
        throw MlError(MlErrorCode::InvalidArgument, "audio window longer than the encoder's position table");
    if (c.scaleInput)
        kernels::scale(x.data(), std::sqrt(float(c.modelWidth)), x.size());
    const auto positions = relativePositions(length, c.modelWidth);
    for (const auto &layer : m_layers)
        runLayer(pool, state, layer, x, length, positions);
    return x;
}

void ParakeetModel::feedForward(ThreadPool &pool, ParakeetState &state, const WeightMatrix &in,
                                const float *inBias, const WeightMatrix &out, const float *outBias,
                                const float *normed, size_t length, float *y) const
{
    std::vector<float> hidden(length * in.rows);
    ops::dense(pool, state.m_workspace, in, inBias, normed, length, hidden.data());
    pool.parallelFor(hidden.size(), 4096, [&](size_t begin, size_t end, size_t) {
        ops::silu(hidden.data() + begin, end - begin);
    });
    ops::dense(pool, state.m_workspace, out, outBias, hidden.data(), length, y);
}

void ParakeetModel::attention(ThreadPool &pool, ParakeetState &state, const Layer &layer, const float *normed,
                              size_t length, const std::vector<float> &positions, float *out) const
{
    const auto &c = m_config;
    const size_t d = c.modelWidth, heads = c.headCount, hw = c.headWidth();
    const size_t count = 2 * length - 1;
    auto bias = [](const std::vector<float> &b) { return b.empty() ? nullptr : b.data(); };
    std::vector<float> q(length * d), k(length * d), v(length * d), p(count * d);
    const LinearJob jobs[] = {{&layer.q, bias(layer.qB), q.data()},
                              {&layer.k, bias(layer.kB), k.data()},
                              {&layer.v, bias(layer.vB), v.data()}};
    linear(pool, state.m_workspace, jobs, normed, length);
    ops::dense(pool, state.m_workspace, layer.pos, nullptr, positions.data(), count, p.data());

    std::vector<float> context(length * d);
    const float scale = 1.0f / std::sqrt(float(hw));
    if (state.m_headScratch.size() < pool.threadCount())
        state.m_headScratch.resize(pool.threadCount());
    pool.parallelFor(heads, 1, [&](size_t begin, size_t end, size_t thread) {
        auto &scratch = state.m_headScratch[thread];
        scratch.resize(3 * length * hw + hw * length + count * hw + length * length + length * count);
        float *qu = scratch.data(), *qv = qu + length * hw, *kh = qv + length * hw, *vt = kh + length * hw;
        float *ph = vt + hw * length, *ac = ph + count * hw, *bd = ac + length * length;
        for (size_t h = begin; h < end; ++h) {
            const float *u = layer.posBiasU.data() + h * hw, *vb = layer.posBiasV.data() + h * hw;
            for (size_t t = 0; t < length; ++t)
                for (size_t i = 0; i < hw; ++i) {
                    const float value = q[t * d + h * hw + i];
                    qu[t * hw + i] = value + u[i];
                    qv[t * hw + i] = value + vb[i];
                    kh[t * hw + i] = k[t * d + h * hw + i];
                    vt[i * length + t] = v[t * d + h * hw + i];
                }
            for (size_t r = 0; r < count; ++r)
                std::copy_n(p.data() + r * d + h * hw, hw, ph + r * hw);
            ops::gemmTransposed(qu, length, kh, length, hw, ac, length);
            ops::gemmTransposed(qv, length, ph, count, hw, bd, count);
            // Row i, column j takes the relative position i − j, stored at row length−1−i+j.
            for (size_t i = 0; i < length; ++i) {
                float *row = ac + i * length;
                const float *shifted = bd + i * count + (length - 1 - i);
                for (size_t j = 0; j < length; ++j)
                    row[j] = (row[j] + shifted[j]) * scale;
                kernels::softmax(row, length);
            }
            ops::gemmTransposed(ac, length, vt, hw, length, context.data() + h * hw, d);
        }
    });
    ops::dense(pool, state.m_workspace, layer.o, bias(layer.oB), context.data(), length, out);
}

void ParakeetModel::runLayer(ThreadPool &pool, ParakeetState &state, const Layer &layer,
                             std::vector<float> &x, size_t length, const std::vector<float> &positions) const
{
    const size_t d = m_config.modelWidth;
    auto bias = [](const std::vector<float> &b) { return b.empty() ? nullptr : b.data(); };
    std::vector<float> normed(length * d), y(length * d);

    ops::layerNormRows(pool, x.data(), length, d, layer.ff1NormW.data(), layer.ff1NormB.data(), kNormEps,
                       normed.data());
    feedForward(pool, state, layer.ff1In, bias(layer.ff1InB), layer.ff1Out, bias(layer.ff1OutB),
                normed.data(), length, y.data());
    kernels::addScaled(x.data(), y.data(), 0.5f, x.size());

    ops::layerNormRows(pool, x.data(), length, d, layer.attNormW.data(), layer.attNormB.data(), kNormEps,
                       normed.data());
    attention(pool, state, layer, normed.data(), length, positions, y.data());
    kernels::add(x.data(), y.data(), x.size());

    ops::layerNormRows(pool, x.data(), length, d, layer.convNormW.data(), layer.convNormB.data(), kNormEps,
                       normed.data());
    std::vector<float> doubled(length * 2 * d);
    ops::conv1d(pool, state.m_conv, layer.pointwise1, normed.data(), length, doubled.data());
    ops::glu(doubled.data(), length, d, normed.data());
    ops::depthwiseConv1d(pool, layer.depthwise, normed.data(), length, y.data());
    ops::channelAffine(y.data(), length, d, layer.bnScale.data(), layer.bnShift.data());
    ops::silu(y.data(), y.size());
    ops::conv1d(pool, state.m_conv, layer.pointwise2, y.data(), length, normed.data());
    kernels::add(x.data(), normed.data(), x.size());

    ops::layerNormRows(pool, x.data(), length, d, layer.ff2NormW.data(), layer.ff2NormB.data(), kNormEps,
                       normed.data());
    feedForward(pool, state, layer.ff2In, bias(layer.ff2InB), layer.ff2Out, bias(layer.ff2OutB),
                normed.data(), length, y.data());
    kernels::addScaled(x.data(), y.data(), 0.5f, x.size());

    ops::layerNormRows(pool, x.data(), length, d, layer.outNormW.data(), layer.outNormB.data(), kNormEps,
                       x.data());
}

ParakeetModel::PredictionState ParakeetModel::startPrediction() const
{
    const size_t w = m_config.predictionWidth;
    PredictionState state;
    state.h.assign(m_predictionLstm.size() * w, 0.0f);
    state.c.assign(m_predictionLstm.size() * w, 0.0f);
    advancePrediction(state, -1);
    return state;
}

// Feeds one token (−1: the zero input of the start) through the LSTM stack.
void ParakeetModel::advancePrediction(PredictionState &state, int32_t token) const
{
    const size_t w = m_config.predictionWidth;
    std::vector<float> input(w, 0.0f), part(4 * w), gates(4 * w);
    if (token >= 0)
        kernels::dequantizeRow(m_embedding, size_t(token), input.data());
    for (size_t l = 0; l < m_predictionLstm.size(); ++l) {
        const auto &lstm = m_predictionLstm[l];
        kernels::matVec(lstm.inputWeights, input.data(), part.data(), 0, 4 * w);
        kernels::add(part.data(), lstm.bias.data(), 4 * w);
        ops::lstmCell(lstm, part.data(), state.h.data() + l * w, state.c.data() + l * w, gates.data());
        std::copy_n(state.h.data() + l * w, w, input.data());
    }
    state.output = input;
}

std::vector<float> ParakeetModel::predict(std::span<const int32_t> tokens) const
{
    auto state = startPrediction();
    for (int32_t token : tokens) {
        if (token < 0 || size_t(token) > m_config.vocabSize)
            throw MlError(MlErrorCode::InvalidArgument, "token id outside the vocabulary");
        advancePrediction(state, token);
    }
    return state.output;
}

std::vector<float> ParakeetModel::jointLogits(ThreadPool &pool, ParakeetState &state,
                                              std::span<const float> encoded, size_t length,
                                              std::span<const float> prediction) const
{
    const auto &c = m_config;
    const size_t j = c.jointWidth, outputs = m_jointOut.rows;
    std::vector<float> enc(length * j), pred(j), logits(length * outputs);
    auto bias = [](const std::vector<float> &b) { return b.empty() ? nullptr : b.data(); };
    ops::dense(pool, state.m_workspace, m_jointEncoder, bias(m_jointEncoderBias), encoded.data(), length,
               enc.data());
    ops::dense(pool, state.m_workspace, m_jointPrediction, bias(m_jointPredictionBias), prediction.data(), 1,
               pred.data());
    for (size_t t = 0; t < length; ++t) {
        kernels::add(enc.data() + t * j, pred.data(), j);
        ops::relu(enc.data() + t * j, j);
    }
    ops::dense(pool, state.m_workspace, m_jointOut, bias(m_jointOutBias), enc.data(), length, logits.data());
    return logits;
}

std::vector<DecodedToken> ParakeetModel::decodeGreedy(ThreadPool &pool, ParakeetState &state,
                                                      std::span<const float> encoded, size_t length,
                                                      size_t maxSymbolsPerStep) const
{
    const size_t symbolLimit = maxSymbolsPerStep ? maxSymbolsPerStep : m_config.maxSymbolsPerStep;
    const auto &c = m_config;
    const size_t j = c.jointWidth, tokens = c.vocabSize + 1, outputs = m_jointOut.rows;
    auto bias = [](const std::vector<float> &b) { return b.empty() ? nullptr : b.data(); };
    std::vector<float> enc(length * j), pred(j), hidden(j), logits(outputs);
    ops::dense(pool, state.m_workspace, m_jointEncoder, bias(m_jointEncoderBias), encoded.data(), length,
               enc.data());
    auto prediction = startPrediction();
    auto project = [&] {
        kernels::matVec(m_jointPrediction, prediction.output.data(), pred.data(), 0, j);
        if (!m_jointPredictionBias.empty())
            kernels::add(pred.data(), m_jointPredictionBias.data(), j);
    };
    project();

    std::vector<DecodedToken> result;
    size_t t = 0, symbolsHere = 0;
    while (t < length) {
        for (size_t i = 0; i < j; ++i)
            hidden[i] = std::max(enc[t * j + i] + pred[i], 0.0f);
        ops::dense(pool, state.m_workspace, m_jointOut, bias(m_jointOutBias), hidden.data(), 1,
                   logits.data());
        const size_t token = argmax(logits.data(), tokens);
        size_t duration = size_t(c.durations[argmax(logits.data() + tokens, c.durations.size())]);
        if (token != c.blankId()) {
            double total = 0;
            for (size_t i = 0; i < tokens; ++i)
                total += std::exp(double(logits[i] - logits[token]));
            result.push_back({int32_t(token), t, duration, float(1.0 / total)});
            advancePrediction(prediction, int32_t(token));
            project();
        } else if (duration == 0) {
            duration = 1; // a blank always moves on
        }
        if (duration > 0) {
            t += duration;
            symbolsHere = 0;
        } else if (++symbolsHere >= symbolLimit) {
            ++t;
            symbolsHere = 0;
        }
    }
    return result;
}

double ParakeetModel::encoderMultiplyAdds(size_t frames) const
{
    const auto &c = m_config;
    const double d = double(c.modelWidth), ch = double(c.subsamplingChannels);
    double macs = 0;
    size_t height = frames, width = c.featureCount;
    auto next = [](size_t n) { return (n - 1) / 2 + 1; };
    height = next(height);
    width = next(width);
    macs += double(height * width) * ch * 9;
    for (size_t i = 0; i < m_subsampleDepthwise.size(); ++i) {
        height = next(height);
        width = next(width);
        macs += double(height * width) * ch * (9 + ch);
    }
    const double l = double(height);
    macs += l * d * ch * double(width);
    const double perLayer =
        l * (4 * d * double(c.feedForwardWidth) + 4 * d * d + 3 * d * d) // FF, q k v o, conv
        + (2 * l - 1) * d * d                                            // positions
        + l * l * d * 2 + l * (2 * l - 1) * d                            // scores, context
        + l * d * double(c.convKernel);
    return macs + perLayer * double(c.layerCount);
}

} // namespace quelton::ml
