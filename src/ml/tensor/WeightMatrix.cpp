#include "ml/tensor/WeightMatrix.h"

#include "ml/MlError.h"
#include "ml/io/WeightSet.h"

#include <nlohmann/json.hpp>

namespace quelton::ml {

namespace {
[[noreturn]] void invalid(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, message);
}
[[noreturn]] void unsupported(const std::string &message)
{
    throw MlError(MlErrorCode::UnsupportedModel, message);
}

void checkShape(const std::string &name, const TensorInfo &info, std::vector<int64_t> expected)
{
    if (info.shape != expected) {
        TensorInfo wanted{info.dtype, std::move(expected), {}};
        invalid("Tensor '" + name + "' has shape " + info.shapeText() + ", expected " + wanted.shapeText());
    }
}

void checkQuantParameters(int bits, int groupSize, const std::string &where)
{
    if (groupSize != 64)
        unsupported(where + ": quantisation group size " + std::to_string(groupSize) +
                    " is not supported (only 64)");
    if (bits != 4 && bits != 8)
        unsupported(where + ": " + std::to_string(bits) +
                    "-bit quantisation is not supported (only 4 and 8)");
}
} // namespace

const char *weightFormatName(WeightFormat format)
{
    switch (format) {
    case WeightFormat::F32:
        return "f32";
    case WeightFormat::F16:
        return "f16";
    case WeightFormat::BF16:
        return "bf16";
    case WeightFormat::Affine4:
        return "4-bit";
    case WeightFormat::Affine8:
        return "8-bit";
    case WeightFormat::Invalid:
        break;
    }
    return "invalid";
}

size_t WeightMatrix::byteSize() const
{
    switch (format) {
    case WeightFormat::F32:
        return rows * cols * 4;
    case WeightFormat::F16:
    case WeightFormat::BF16:
        return rows * cols * 2;
    case WeightFormat::Affine4:
    case WeightFormat::Affine8:
        return rows * (wordsPerRow() * 4 + 2 * groupsPerRow() * dtypeSize(scaleType));
    case WeightFormat::Invalid:
        break;
    }
    return 0;
}

QuantizationConfig QuantizationConfig::fromConfig(const std::string &configJsonText)
{
    QuantizationConfig result;
    const auto config = nlohmann::json::parse(configJsonText, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        invalid("config.json is not a JSON object");
    const nlohmann::json *section = nullptr;
    for (const char *key : {"quantization", "quantization_config"})
        if (config.contains(key) && config[key].is_object()) {
            section = &config[key];
            break;
        }
    if (!section)
        return result;
    auto readInt = [](const nlohmann::json &object, const char *key, int fallback) {
        const auto it = object.find(key);
        return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
    };
    if (section->contains("mode") && (*section)["mode"] != "affine")
        unsupported("Quantisation mode " + (*section)["mode"].dump() + " is not supported (only affine)");
    if (section->contains("quant_method") && (*section)["quant_method"].is_string())
        unsupported("Quantisation method " + (*section)["quant_method"].dump() + " is not supported");
    result.bits = readInt(*section, "bits", 0);
    result.groupSize = readInt(*section, "group_size", 64);
    checkQuantParameters(result.bits, result.groupSize, "config.json");
    for (const auto &[key, value] : section->items()) {
        ModuleOverride entry;
        if (value.is_boolean()) {
            entry.quantized = value.get<bool>();
            entry.bits = result.bits;
            entry.groupSize = result.groupSize;
        } else if (value.is_object()) {
            entry.bits = readInt(value, "bits", result.bits);
            entry.groupSize = readInt(value, "group_size", result.groupSize);
            checkQuantParameters(entry.bits, entry.groupSize, "config.json module " + key);
        } else {
            continue; // the global keys
        }
        result.modules.emplace_back(key, entry);
    }
    return result;
}

WeightMatrix loadWeightMatrix(const WeightSet &weights, const std::string &module, size_t rows, size_t cols,
                              const QuantizationConfig &quantization)
{
    const std::string weightName = module + ".weight";
    const auto &weight = weights.require(weightName);
    WeightMatrix matrix;
    matrix.rows = rows;
    matrix.cols = cols;
    matrix.data = weight.bytes.data();
    const auto *scales = weights.find(module + ".scales");
    if (!scales) {
        checkShape(weightName, weight, {int64_t(rows), int64_t(cols)});
        switch (weight.dtype) {
        case DType::F32:
            matrix.format = WeightFormat::F32;
            break;
        case DType::F16:
            matrix.format = WeightFormat::F16;
            break;
        case DType::BF16:
            matrix.format = WeightFormat::BF16;
            break;
        default:
            unsupported("Tensor '" + weightName + "' has unsupported type " +
                        std::string(dtypeName(weight.dtype)));
        }
        return matrix;
    }
    int bits = quantization.bits;
    for (const auto &[path, entry] : quantization.modules)
        if (path == module) {
            if (!entry.quantized)
                invalid("Module " + module + " is declared unquantised but has scales");
            bits = entry.bits;
        }
    if (bits == 0)
        invalid("Module " + module + " has scales but config.json declares no quantisation");
    if (cols % WeightMatrix::kGroupSize != 0)
        invalid("Module " + module + " has " + std::to_string(cols) +
                " inputs, not a multiple of the group size");
    const auto &biases = weights.require(module + ".biases");
    if (weight.dtype != DType::U32)
        invalid("Quantised tensor '" + weightName + "' must be U32, is " +
                std::string(dtypeName(weight.dtype)));
    const int64_t groups = int64_t(cols / WeightMatrix::kGroupSize);
    checkShape(weightName, weight, {int64_t(rows), int64_t(cols) * bits / 32});
    checkShape(module + ".scales", *scales, {int64_t(rows), groups});
    checkShape(module + ".biases", biases, {int64_t(rows), groups});
    for (const auto *info : {scales, &biases})
        if (info->dtype != DType::F16 && info->dtype != DType::BF16 && info->dtype != DType::F32)
            invalid("Scales and biases of " + module + " must be F16, BF16 or F32");
    if (scales->dtype != biases.dtype)
        invalid("Scales and biases of " + module + " differ in type");
    matrix.format = bits == 4 ? WeightFormat::Affine4 : WeightFormat::Affine8;
    matrix.scales = scales->bytes.data();
    matrix.biases = biases.bytes.data();
    matrix.scaleType = scales->dtype;
    return matrix;
}

std::vector<float> loadVector(const WeightSet &weights, const std::string &name, size_t size)
{
    const auto &info = weights.require(name);
    if (info.elementCount() != int64_t(size) || info.shape.size() != 1)
        invalid("Tensor '" + name + "' has shape " + info.shapeText() + ", expected [" +
                std::to_string(size) + "]");
    std::vector<float> values(size);
    for (size_t i = 0; i < size; ++i) {
        switch (info.dtype) {
        case DType::F32:
            std::memcpy(&values[i], info.bytes.data() + 4 * i, 4);
            break;
        case DType::F16:
        case DType::BF16:
            values[i] = loadHalf(info.bytes.data(), i, info.dtype);
            break;
        default:
            unsupported("Tensor '" + name + "' has unsupported type " + std::string(dtypeName(info.dtype)));
        }
    }
    return values;
}

std::vector<float> loadOptionalVector(const WeightSet &weights, const std::string &name, size_t size)
{
    return weights.contains(name) ? loadVector(weights, name, size) : std::vector<float>{};
}

} // namespace quelton::ml
