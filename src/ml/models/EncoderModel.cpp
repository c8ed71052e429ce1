#include "ml/models/EncoderModel.h"

#include "ml/io/ModelFileReader.h"

#include "ml/MlError.h"
#include "ml/kernels/Kernels.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quelton::ml {

namespace {
[[noreturn]] void invalid(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, message);
}

size_t readSize(const nlohmann::json &config, const char *key, std::optional<size_t> fallback = {})
{
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) {
        if (fallback)
            return *fallback;
        invalid(std::string("config.json: missing \"") + key + "\"");
    }
    if (!it->is_number_unsigned() || it->get<uint64_t>() > (1u << 24))
        invalid(std::string("config.json: \"") + key + "\" must be a non-negative integer");
    return it->get<size_t>();
}

// Old BERT checkpoints name LayerNorm parameters gamma/beta.
std::vector<float> loadNorm(const WeightSet &weights, const std::string &prefix, const char *modern,
                            const char *legacy, size_t size)
{
    if (weights.contains(prefix + modern))
        return loadVector(weights, prefix + modern, size);
    return loadVector(weights, prefix + legacy, size);
}
} // namespace

EncoderConfig EncoderConfig::fromJson(const std::string &text)
{
    const auto config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        invalid("config.json: not a JSON object");
    EncoderConfig c;
    const std::string type = config.value("model_type", "");
    if (type == "bert")
        c.architecture = Architecture::Bert;
    else if (type == "xlm-roberta" || type == "roberta")
        c.architecture = Architecture::XlmRoberta;
    else
        throw MlError(MlErrorCode::UnsupportedModel,
                      "Encoder type \"" + type + "\" is not supported (bert and xlm-roberta are)");
    const std::string activation = config.value("hidden_act", "gelu");
    if (activation != "gelu")
        throw MlError(MlErrorCode::UnsupportedModel,
                      "Encoder activation \"" + activation + "\" is not supported");
    c.hiddenSize = readSize(config, "hidden_size");
    c.intermediateSize = readSize(config, "intermediate_size");
    c.layerCount = readSize(config, "num_hidden_layers");
    c.headCount = readSize(config, "num_attention_heads");
    c.vocabSize = readSize(config, "vocab_size");
    c.maxPositions = readSize(config, "max_position_embeddings", 512);
    c.typeVocabSize = readSize(config, "type_vocab_size", 2);
    c.paddingId = readSize(config, "pad_token_id", c.architecture == Architecture::XlmRoberta ? 1 : 0);
    if (config.contains("layer_norm_eps") && config["layer_norm_eps"].is_number())
        c.layerNormEps = config["layer_norm_eps"].get<float>();
    if (c.hiddenSize == 0 || c.headCount == 0 || c.hiddenSize % c.headCount != 0)
        invalid("config.json: hidden_size must be a positive multiple of num_attention_heads");
    if (c.typeVocabSize == 0)
        invalid("config.json: type_vocab_size must be positive");
    return c;
}

size_t EncoderConfig::maxTokens() const
{
    if (architecture == Architecture::XlmRoberta)
        return maxPositions > paddingId + 1 ? maxPositions - paddingId - 1 : 0;
    return maxPositions;
}

std::shared_ptr<const EncoderModel> EncoderModel::loadFolder(const std::filesystem::path &folder)
{
    const std::string text = *ModelFileReader::readText(folder / "config.json", true);
    return fromWeights(EncoderConfig::fromJson(text), WeightSet::openFolder(folder));
}

std::shared_ptr<const EncoderModel> EncoderModel::fromWeights(const EncoderConfig &config, WeightSet weights)
{
    return std::shared_ptr<const EncoderModel>(new EncoderModel(config, std::move(weights)));
}

EncoderModel::EncoderModel(const EncoderConfig &config, WeightSet weights)
    : m_config(config), m_weights(std::move(weights))
{
    const auto &c = m_config;
    // Checkpoints store the graph with or without the "bert." / "roberta." prefix.
    std::string prefix;
    for (const char *candidate : {"", "bert.", "roberta.", "model."})
        if (m_weights.contains(std::string(candidate) + "embeddings.word_embeddings.weight")) {
            prefix = candidate;
            break;
        }
    const QuantizationConfig none;
    const std::string embeddings = prefix + "embeddings.";
    m_wordEmbeddings =
        loadWeightMatrix(m_weights, embeddings + "word_embeddings", c.vocabSize, c.hiddenSize, none);
    m_positionEmbeddings =
        loadWeightMatrix(m_weights, embeddings + "position_embeddings", c.maxPositions, c.hiddenSize, none);
    m_typeEmbeddings = loadWeightMatrix(m_weights, embeddings + "token_type_embeddings", c.typeVocabSize,
                                        c.hiddenSize, none);
    m_embeddingNormWeight = loadNorm(m_weights, embeddings + "LayerNorm.", "weight", "gamma", c.hiddenSize);
    m_embeddingNormBias = loadNorm(m_weights, embeddings + "LayerNorm.", "bias", "beta", c.hiddenSize);
    const size_t h = c.hiddenSize;
    for (size_t i = 0; i < c.layerCount; ++i) {
        const std::string p = prefix + "encoder.layer." + std::to_string(i) + ".";
        Layer layer;
        layer.q = loadWeightMatrix(m_weights, p + "attention.self.query", h, h, none);
        layer.k = loadWeightMatrix(m_weights, p + "attention.self.key", h, h, none);
        layer.v = loadWeightMatrix(m_weights, p + "attention.self.value", h, h, none);
        layer.o = loadWeightMatrix(m_weights, p + "attention.output.dense", h, h, none);
        layer.intermediate =
            loadWeightMatrix(m_weights, p + "intermediate.dense", c.intermediateSize, h, none);
        layer.output = loadWeightMatrix(m_weights, p + "output.dense", h, c.intermediateSize, none);
        layer.qBias = loadVector(m_weights, p + "attention.self.query.bias", h);
        layer.kBias = loadVector(m_weights, p + "attention.self.key.bias", h);
        layer.vBias = loadVector(m_weights, p + "attention.self.value.bias", h);
        layer.oBias = loadVector(m_weights, p + "attention.output.dense.bias", h);
        layer.intermediateBias = loadVector(m_weights, p + "intermediate.dense.bias", c.intermediateSize);
        layer.outputBias = loadVector(m_weights, p + "output.dense.bias", h);
        layer.attentionNormWeight =
            loadNorm(m_weights, p + "attention.output.LayerNorm.", "weight", "gamma", h);
        layer.attentionNormBias = loadNorm(m_weights, p + "attention.output.LayerNorm.", "bias", "beta", h);
        layer.outputNormWeight = loadNorm(m_weights, p + "output.LayerNorm.", "weight", "gamma", h);
        layer.outputNormBias = loadNorm(m_weights, p + "output.LayerNorm.", "bias", "beta", h);
        m_layers.push_back(std::move(layer));
    }
}

size_t EncoderModel::weightBytes() const
{
    size_t total = 0;
    for (const auto &layer : m_layers)
        for (const auto *w : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.intermediate, &layer.output})
            total += w->byteSize();
    return total;
}

std::vector<float> EncoderModel::forward(ThreadPool &pool, EncoderState &state,
                                         std::span<const int32_t> tokens) const
{
    const auto &c = m_config;
    const size_t count = tokens.size();
    const size_t h = c.hiddenSize;
    if (count == 0)
        return {};
    if (count > c.maxTokens())
        throw MlError(MlErrorCode::InvalidArgument, "Text of " + std::to_string(count) +
                                                        " tokens exceeds the encoder's limit of " +
                                                        std::to_string(c.maxTokens()));
    for (int32_t token : tokens)
        if (token < 0 || size_t(token) >= c.vocabSize)
            throw MlError(MlErrorCode::InvalidArgument,
                          "Token id " + std::to_string(token) + " is outside the vocabulary");
    state.m_x.resize(count * h);
    state.m_q.resize(count * h);
    state.m_k.resize(count * h);
    state.m_v.resize(count * h);
    state.m_attention.resize(count * h);
    state.m_projected.resize(count * h);
    state.m_inner.resize(count * c.intermediateSize);
    float *x = state.m_x.data();

    const size_t firstPosition =
        c.architecture == EncoderConfig::Architecture::XlmRoberta ? c.paddingId + 1 : 0;
    std::vector<float> row(h);
    for (size_t t = 0; t < count; ++t) {
        float *out = x + t * h;
        kernels::dequantizeRow(m_wordEmbeddings, size_t(tokens[t]), out);
        kernels::dequantizeRow(m_positionEmbeddings, firstPosition + t, row.data());
        kernels::add(out, row.data(), h);
        kernels::dequantizeRow(m_typeEmbeddings, 0, row.data());
        kernels::add(out, row.data(), h);
        kernels::layerNorm(out, m_embeddingNormWeight.data(), m_embeddingNormBias.data(), c.layerNormEps, out,
                           h);
    }

    const size_t headDim = h / c.headCount;
    const float scale = 1.0f / std::sqrt(float(headDim));
    auto &ws = state.m_workspace;
    for (const Layer &layer : m_layers) {
        const LinearJob qkv[] = {{&layer.q, layer.qBias.data(), state.m_q.data()},
                                 {&layer.k, layer.kBias.data(), state.m_k.data()},
                                 {&layer.v, layer.vBias.data(), state.m_v.data()}};
        linear(pool, ws, qkv, x, count);
        const size_t threads = pool.threadCount();
        for (size_t t = 0; t < threads; ++t)
            if (ws.threadScores(t).size() < count)
                ws.threadScores(t).resize(count);
        const size_t items = count * c.headCount;
        std::atomic<size_t> nextItem{0};
        pool.run([&](size_t threadIndex) {
            float *scores = ws.threadScores(threadIndex).data();
            for (size_t item; (item = nextItem.fetch_add(1, std::memory_order_relaxed)) < items;) {
                const size_t t = item / c.headCount;
                const size_t head = item % c.headCount;
                const float *q = state.m_q.data() + t * h + head * headDim;
                kernels::rowDots(q, state.m_k.data() + head * headDim, h, count, headDim, scale, scores);
                kernels::softmax(scores, count);
                kernels::weightedRowSum(scores, state.m_v.data() + head * headDim, h, count, headDim,
                                        state.m_attention.data() + t * h + head * headDim);
            }
        });
        const LinearJob output[] = {{&layer.o, layer.oBias.data(), state.m_projected.data()}};
        linear(pool, ws, output, state.m_attention.data(), count);
        for (size_t t = 0; t < count; ++t) {
            float *out = x + t * h;
            kernels::add(out, state.m_projected.data() + t * h, h);
            kernels::layerNorm(out, layer.attentionNormWeight.data(), layer.attentionNormBias.data(),
                               c.layerNormEps, out, h);
        }
        const LinearJob inner[] = {
            {&layer.intermediate, layer.intermediateBias.data(), state.m_inner.data()}};
        linear(pool, ws, inner, x, count);
        pool.parallelFor(count * c.intermediateSize, 64, [&](size_t begin, size_t end, size_t) {
            kernels::gelu(state.m_inner.data() + begin, end - begin);
        });
        const LinearJob outer[] = {{&layer.output, layer.outputBias.data(), state.m_projected.data()}};
        linear(pool, ws, outer, state.m_inner.data(), count);
        for (size_t t = 0; t < count; ++t) {
            float *out = x + t * h;
            kernels::add(out, state.m_projected.data() + t * h, h);
            kernels::layerNorm(out, layer.outputNormWeight.data(), layer.outputNormBias.data(),
                               c.layerNormEps, out, h);
        }
    }
    return std::vector<float>(state.m_x.begin(), state.m_x.begin() + ptrdiff_t(count * h));
}

} // namespace quelton::ml
