#include "ml/speech/ParakeetConfig.h"

#include "ml/MlError.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace quelton::ml {

namespace {

using Json = nlohmann::json;

[[noreturn]] void invalid(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, "config.json: " + message);
}

[[noreturn]] void unsupported(const std::string &message)
{
    throw MlError(MlErrorCode::UnsupportedModel, "config.json: " + message);
}

const Json &section(const Json &parent, const char *key)
{
    if (!parent.contains(key) || !parent[key].is_object())
        invalid(std::string("missing section \"") + key + "\"");
    return parent[key];
}

size_t readSize(const Json &parent, const char *key, std::optional<size_t> fallback = {})
{
    if (!parent.contains(key) || parent[key].is_null()) {
        if (fallback)
            return *fallback;
        invalid(std::string("missing \"") + key + "\"");
    }
    const auto &value = parent[key];
    if (!value.is_number_integer() || value.get<int64_t>() < 0)
        invalid(std::string("\"") + key + "\" must be a non-negative integer");
    return value.get<size_t>();
}

double readNumber(const Json &parent, const char *key, double fallback)
{
    if (!parent.contains(key) || parent[key].is_null())
        return fallback;
    if (!parent[key].is_number())
        invalid(std::string("\"") + key + "\" must be a number");
    return parent[key].get<double>();
}

std::string readString(const Json &parent, const char *key, const std::string &fallback)
{
    if (!parent.contains(key) || parent[key].is_null())
        return fallback;
    if (!parent[key].is_string())
        invalid(std::string("\"") + key + "\" must be a string");
    return parent[key].get<std::string>();
}

// Vocabulary pieces mark a word start with U+2581; the text shows a blank.
std::string pieceText(const std::string &piece)
{
    static const std::string marker = "\xE2\x96\x81";
    std::string text;
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, marker.size(), marker) == 0) {
            text += ' ';
            i += marker.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

} // namespace

ParakeetConfig ParakeetConfig::fromJson(const std::string &text)
{
    const auto config = Json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        invalid("not a JSON object");
    ParakeetConfig c;

    const auto &pre = section(config, "preprocessor");
    c.mel.sampleRate = int(readSize(pre, "sample_rate", 16000));
    c.mel.melCount = readSize(pre, "features", 128);
    c.mel.windowLength = size_t(std::lround(readNumber(pre, "window_size", 0.025) * c.mel.sampleRate));
    c.mel.hopLength = size_t(std::lround(readNumber(pre, "window_stride", 0.01) * c.mel.sampleRate));
    c.mel.fftSize = readSize(pre, "n_fft", 512);
    c.mel.preemphasis = float(readNumber(pre, "preemph", 0.97));
    c.mel.logGuard = float(readNumber(pre, "log_zero_guard_value", std::ldexp(1.0, -24)));
    const std::string normalize = readString(pre, "normalize", "per_feature");
    if (normalize != "per_feature" && normalize != "NA")
        unsupported("feature normalisation \"" + normalize + "\" is not supported");
    c.mel.normalizePerFeature = normalize == "per_feature";
    if (readString(pre, "window", "hann") != "hann")
        unsupported("only the Hann window is supported");
    if (c.mel.sampleRate != 16000)
        unsupported("only 16 kHz models are supported");

    const auto &enc = section(config, "encoder");
    c.featureCount = readSize(enc, "feat_in");
    c.layerCount = readSize(enc, "n_layers");
    c.modelWidth = readSize(enc, "d_model");
    c.headCount = readSize(enc, "n_heads");
    c.feedForwardWidth = c.modelWidth * readSize(enc, "ff_expansion_factor", 4);
    c.subsamplingFactor = readSize(enc, "subsampling_factor", 8);
    c.subsamplingChannels = readSize(enc, "subsampling_conv_channels", 256);
    c.convKernel = readSize(enc, "conv_kernel_size", 9);
    c.maxPositions = readSize(enc, "pos_emb_max_len", 5000);
    c.scaleInput = enc.contains("xscaling") && enc["xscaling"].is_boolean() && enc["xscaling"].get<bool>();
    if (readString(enc, "subsampling", "dw_striding") != "dw_striding")
        unsupported("only dw_striding subsampling is supported");
    if (readString(enc, "self_attention_model", "rel_pos") != "rel_pos")
        unsupported("only rel_pos attention is supported");
    if (c.subsamplingFactor < 2 || (c.subsamplingFactor & (c.subsamplingFactor - 1)) != 0)
        invalid("subsampling_factor must be a power of two");
    if (c.featureCount != c.mel.melCount)
        invalid("encoder feat_in differs from the preprocessor's features");
    if (c.headCount == 0 || c.modelWidth % c.headCount != 0)
        invalid("d_model must be a positive multiple of n_heads");
    if (c.convKernel % 2 == 0)
        invalid("conv_kernel_size must be odd");
    if (c.subsampledFeatures() == 0)
        invalid("too few features for the subsampling");

    const auto &dec = section(config, "decoder");
    const auto &prednet = section(dec, "prednet");
    c.predictionWidth = readSize(prednet, "pred_hidden");
    c.predictionLayers = readSize(prednet, "pred_rnn_layers");
    const auto &joint = section(config, "joint");
    const auto &jointnet = section(joint, "jointnet");
    c.jointWidth = readSize(jointnet, "joint_hidden");
    if (readString(jointnet, "activation", "relu") != "relu")
        unsupported("only the relu joint activation is supported");
    if (!joint.contains("vocabulary") || !joint["vocabulary"].is_array())
        invalid("missing joint.vocabulary");
    for (const auto &piece : joint["vocabulary"]) {
        if (!piece.is_string())
            invalid("joint.vocabulary holds a non-string entry");
        c.vocabulary.push_back(pieceText(piece.get<std::string>()));
    }
    c.vocabSize = readSize(joint, "num_classes", c.vocabulary.size());
    if (c.vocabSize != c.vocabulary.size())
        invalid("joint.num_classes differs from the vocabulary's size");

    if (!config.contains("model_defaults") || !config["model_defaults"].contains("tdt_durations") ||
        !config["model_defaults"]["tdt_durations"].is_array())
        unsupported("not a token-and-duration model (model_defaults.tdt_durations missing)");
    for (const auto &d : config["model_defaults"]["tdt_durations"]) {
        if (!d.is_number_integer() || d.get<int>() < 0)
            invalid("tdt_durations must be non-negative integers");
        c.durations.push_back(d.get<int>());
    }
    if (c.durations.empty())
        invalid("tdt_durations is empty");
    if (joint.contains("num_extra_outputs") && readSize(joint, "num_extra_outputs") != c.durations.size())
        invalid("joint.num_extra_outputs differs from the number of durations");
    if (config.contains("decoding") && config["decoding"].is_object() &&
        config["decoding"].contains("greedy") && config["decoding"]["greedy"].is_object())
        c.maxSymbolsPerStep = std::max<size_t>(1, readSize(config["decoding"]["greedy"], "max_symbols", 10));
    return c;
}

size_t ParakeetConfig::subsampledFeatures() const
{
    size_t features = featureCount;
    for (size_t factor = subsamplingFactor; factor > 1; factor /= 2)
        features = (features - 1) / 2 + 1;
    return features;
}

size_t ParakeetConfig::encodedLength(size_t features) const
{
    size_t length = features;
    for (size_t factor = subsamplingFactor; factor > 1 && length > 0; factor /= 2)
        length = (length - 1) / 2 + 1;
    return length;
}

double ParakeetConfig::frameSeconds() const
{
    return double(mel.hopLength) * double(subsamplingFactor) / double(mel.sampleRate);
}

} // namespace quelton::ml
