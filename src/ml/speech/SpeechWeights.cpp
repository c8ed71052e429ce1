#include "ml/speech/SpeechWeights.h"

#include "ml/MlError.h"
#include "ml/io/SafeTensorsFile.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quelton::ml::speech {

namespace {

std::string shapeText(const std::vector<int64_t> &shape)
{
    TensorInfo info;
    info.shape = shape;
    return info.shapeText();
}

const TensorInfo &requireShape(const WeightSet &weights, const std::string &name,
                               const std::vector<int64_t> &shape)
{
    const auto &info = weights.require(name);
    if (info.shape != shape)
        throw MlError(MlErrorCode::InvalidModelFile, "Tensor '" + name + "' has shape " + info.shapeText() +
                                                         ", expected " + shapeText(shape));
    if (info.dtype != DType::F32 && info.dtype != DType::F16 && info.dtype != DType::BF16)
        throw MlError(MlErrorCode::UnsupportedModel, "Tensor '" + name + "' has type " +
                                                         std::string(dtypeName(info.dtype)) +
                                                         ", expected a float type");
    return info;
}

} // namespace

std::vector<float> loadFloats(const WeightSet &weights, const std::string &name,
                              const std::vector<int64_t> &shape)
{
    const auto &info = requireShape(weights, name, shape);
    std::vector<float> values(size_t(info.elementCount()));
    if (info.dtype == DType::F32)
        std::memcpy(values.data(), info.bytes.data(), values.size() * 4);
    else
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = loadHalf(info.bytes.data(), i, info.dtype);
    return values;
}

std::vector<float> loadOptionalFloats(const WeightSet &weights, const std::string &name,
                                      const std::vector<int64_t> &shape)
{
    return weights.contains(name) ? loadFloats(weights, name, shape) : std::vector<float>{};
}

WeightMatrix loadMatrixView(const WeightSet &weights, const std::string &name,
                            const std::vector<int64_t> &shape)
{
    const auto &info = requireShape(weights, name, shape);
    WeightMatrix matrix;
    matrix.rows = size_t(shape.front());
    matrix.cols = size_t(info.elementCount()) / std::max<size_t>(matrix.rows, 1);
    matrix.data = info.bytes.data();
    matrix.format = info.dtype == DType::F32   ? WeightFormat::F32
                    : info.dtype == DType::F16 ? WeightFormat::F16
                                               : WeightFormat::BF16;
    return matrix;
}

ops::Conv1d loadConv1d(const WeightSet &weights, const std::string &module, size_t in, size_t out,
                       size_t kernel, size_t stride, size_t padLeft, size_t padRight)
{
    ops::Conv1d conv;
    conv.weight = loadMatrixView(weights, module + ".weight", {int64_t(out), int64_t(kernel), int64_t(in)});
    conv.bias = loadOptionalFloats(weights, module + ".bias", {int64_t(out)});
    conv.in = in;
    conv.out = out;
    conv.kernel = kernel;
    conv.stride = stride;
    conv.padLeft = padLeft;
    conv.padRight = padRight;
    return conv;
}

ops::Conv2d loadConv2d(const WeightSet &weights, const std::string &module, size_t in, size_t out,
                       size_t kernel, size_t stride, size_t pad)
{
    ops::Conv2d conv;
    conv.weight = loadMatrixView(weights, module + ".weight",
                                 {int64_t(out), int64_t(kernel), int64_t(kernel), int64_t(in)});
    conv.bias = loadOptionalFloats(weights, module + ".bias", {int64_t(out)});
    conv.in = in;
    conv.out = out;
    conv.kernelH = conv.kernelW = kernel;
    conv.stride = stride;
    conv.pad = pad;
    return conv;
}

ops::Depthwise loadDepthwise1d(const WeightSet &weights, const std::string &module, size_t channels,
                               size_t kernel, size_t stride, size_t pad)
{
    ops::Depthwise conv;
    conv.weight = loadFloats(weights, module + ".weight", {int64_t(channels), int64_t(kernel), 1});
    conv.bias = loadOptionalFloats(weights, module + ".bias", {int64_t(channels)});
    conv.channels = channels;
    conv.kernelH = kernel;
    conv.stride = stride;
    conv.pad = pad;
    return conv;
}

ops::Depthwise loadDepthwise2d(const WeightSet &weights, const std::string &module, size_t channels,
                               size_t kernel, size_t stride, size_t pad)
{
    ops::Depthwise conv;
    conv.weight =
        loadFloats(weights, module + ".weight", {int64_t(channels), int64_t(kernel), int64_t(kernel), 1});
    conv.bias = loadOptionalFloats(weights, module + ".bias", {int64_t(channels)});
    conv.channels = channels;
    conv.kernelH = conv.kernelW = kernel;
    conv.stride = stride;
    conv.pad = pad;
    return conv;
}

ops::Lstm loadLstm(const WeightSet &weights, const std::string &prefix, size_t input, size_t hidden)
{
    ops::Lstm lstm;
    lstm.inputWeights = loadMatrixView(weights, prefix + ".Wx", {int64_t(4 * hidden), int64_t(input)});
    lstm.hiddenWeights = loadMatrixView(weights, prefix + ".Wh", {int64_t(4 * hidden), int64_t(hidden)});
    lstm.bias = loadFloats(weights, prefix + ".bias", {int64_t(4 * hidden)});
    lstm.input = input;
    lstm.hidden = hidden;
    return lstm;
}

void requireFile(const std::filesystem::path &file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw MlError(MlErrorCode::FileUnreadable, "Model file is missing: " + file.string());
}

void requireJsonObject(const std::filesystem::path &file)
{
    requireFile(file);
    std::ifstream in(file, std::ios::binary);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw MlError(MlErrorCode::InvalidModelFile, file.string() + ": not a JSON object");
}

WeightSet openSafeTensorsFolder(const std::filesystem::path &folder)
{
    const auto path = folder / "model.safetensors";
    requireJsonObject(folder / "config.json");
    requireFile(path);
    WeightSet weights;
    weights.addFile(SafeTensorsFile::open(path));
    return weights;
}

} // namespace quelton::ml::speech
