#include "ml/models/DecoderConfig.h"

#include "ml/MlError.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quelton::ml {

namespace {
[[noreturn]] void invalid(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, "config.json: " + message);
}

size_t readSize(const nlohmann::json &config, const char *key, std::optional<size_t> fallback = {})
{
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) {
        if (fallback)
            return *fallback;
        invalid(std::string("missing \"") + key + "\"");
    }
    if (!it->is_number_unsigned() || it->get<uint64_t>() == 0 || it->get<uint64_t>() > (1u << 24))
        invalid(std::string("\"") + key + "\" must be a positive integer");
    return it->get<size_t>();
}

double readNumber(const nlohmann::json &object, const char *key, double fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_number())
        invalid(std::string("\"") + key + "\" must be a number");
    return it->get<double>();
}

std::vector<int32_t> readIds(const nlohmann::json &value)
{
    std::vector<int32_t> ids;
    if (value.is_number_integer())
        ids.push_back(value.get<int32_t>());
    else if (value.is_array())
        for (const auto &id : value)
            if (id.is_number_integer())
                ids.push_back(id.get<int32_t>());
    return ids;
}
} // namespace

DecoderConfig DecoderConfig::fromJson(const std::string &text)
{
    const auto config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        invalid("not a JSON object");
    DecoderConfig c;
    const std::string type = config.value("model_type", "");
    if (type == "llama")
        c.architecture = Architecture::Llama;
    else if (type == "qwen2")
        c.architecture = Architecture::Qwen2;
    else if (type == "qwen3")
        c.architecture = Architecture::Qwen3;
    else
        throw MlError(MlErrorCode::UnsupportedModel,
                      "Model type \"" + type + "\" is not supported (llama, qwen2 and qwen3 are)");
    c.hiddenSize = readSize(config, "hidden_size");
    c.intermediateSize = readSize(config, "intermediate_size");
    c.layerCount = readSize(config, "num_hidden_layers");
    c.headCount = readSize(config, "num_attention_heads");
    c.kvHeadCount = readSize(config, "num_key_value_heads", c.headCount);
    c.headDim = readSize(config, "head_dim", c.hiddenSize / c.headCount);
    c.vocabSize = readSize(config, "vocab_size");
    c.maxPositions = readSize(config, "max_position_embeddings", 32768);
    c.rmsNormEps = float(readNumber(config, "rms_norm_eps", 1e-6));
    c.ropeTheta = readNumber(config, "rope_theta", 10000.0);
    c.tiedEmbeddings = config.value("tie_word_embeddings", false);
    c.attentionBias = c.architecture == Architecture::Qwen2 ? true : config.value("attention_bias", false);
    c.qkNorm = c.architecture == Architecture::Qwen3;
    if (c.headCount % c.kvHeadCount != 0)
        invalid("num_attention_heads must be a multiple of num_key_value_heads");
    if (c.headDim % 2 != 0)
        invalid("head_dim must be even");
    if (config.contains("eos_token_id"))
        c.eosTokenIds = readIds(config["eos_token_id"]);
    if (config.contains("bos_token_id") && config["bos_token_id"].is_number_integer())
        c.bosTokenId = config["bos_token_id"].get<int32_t>();

    if (config.contains("rope_scaling") && config["rope_scaling"].is_object()) {
        const auto &scaling = config["rope_scaling"];
        std::string kind = scaling.value("rope_type", scaling.value("type", "default"));
        if (kind == "llama3") {
            c.ropeScaling = RopeScaling::Llama3;
            c.ropeFactor = readNumber(scaling, "factor", 8.0);
            c.ropeLowFreqFactor = readNumber(scaling, "low_freq_factor", 1.0);
            c.ropeHighFreqFactor = readNumber(scaling, "high_freq_factor", 4.0);
            c.ropeOriginalMaxPositions = readNumber(scaling, "original_max_position_embeddings", 8192.0);
            if (c.ropeHighFreqFactor <= c.ropeLowFreqFactor)
                invalid("rope_scaling high_freq_factor must exceed low_freq_factor");
        } else if (kind == "linear") {
            c.ropeScaling = RopeScaling::Linear;
            c.ropeFactor = readNumber(scaling, "factor", 1.0);
        } else if (kind != "default") {
            throw MlError(MlErrorCode::UnsupportedModel, "Rope scaling \"" + kind + "\" is not supported");
        }
        if (c.ropeFactor <= 0)
            invalid("rope_scaling factor must be positive");
    }
    return c;
}

std::vector<double> DecoderConfig::ropeInverseFrequencies() const
{
    const size_t half = headDim / 2;
    std::vector<double> frequencies(half);
    for (size_t i = 0; i < half; ++i) {
        double frequency = 1.0 / std::pow(ropeTheta, double(2 * i) / double(headDim));
        if (ropeScaling == RopeScaling::Linear) {
            frequency /= ropeFactor;
        } else if (ropeScaling == RopeScaling::Llama3) {
            const double lowWavelength = ropeOriginalMaxPositions / ropeLowFreqFactor;
            const double highWavelength = ropeOriginalMaxPositions / ropeHighFreqFactor;
            const double wavelength = 2 * M_PI / frequency;
            if (wavelength > lowWavelength) {
                frequency /= ropeFactor;
            } else if (wavelength >= highWavelength) {
                const double smooth = (ropeOriginalMaxPositions / wavelength - ropeLowFreqFactor) /
                                      (ropeHighFreqFactor - ropeLowFreqFactor);
                frequency = (1 - smooth) * frequency / ropeFactor + smooth * frequency;
            }
        }
        frequencies[i] = frequency;
    }
    return frequencies;
}

} // namespace quelton::ml
