#pragma once

#include "ml/tensor/DType.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelton::ml {

class WeightSet;

// How the values of a weight matrix are stored. Zero means "invalid".
enum class WeightFormat
{
    Invalid = 0,
    F32,
    F16,
    BF16,
    Affine4, // MLX grouped affine, 4-bit codes, group size 64
    Affine8, // MLX grouped affine, 8-bit codes, group size 64
};

const char *weightFormatName(WeightFormat format);

// A read-only view of a [rows × cols] matrix (rows = outputs, cols = inputs),
// in one of the formats above. The bytes belong to a WeightSet (mapped file or
// buffer) that must outlive the view. For the affine formats, row r holds
// cols·bits/32 little-endian uint32 words, codes packed lowest bits first;
// `scales` and `biases` hold cols/64 values per row of type `scaleType`
// (F16 or BF16, or F32 for matrices made in memory): w = scale·q + bias.
struct WeightMatrix
{
    static constexpr size_t kGroupSize = 64;

    WeightFormat format = WeightFormat::Invalid;
    size_t rows = 0;
    size_t cols = 0;
    const std::byte *data = nullptr;
    const std::byte *scales = nullptr;
    const std::byte *biases = nullptr;
    DType scaleType = DType::Invalid;

    bool isQuantized() const { return format == WeightFormat::Affine4 || format == WeightFormat::Affine8; }
    int bits() const { return format == WeightFormat::Affine4 ? 4 : format == WeightFormat::Affine8 ? 8 : 0; }
    size_t groupsPerRow() const { return cols / kGroupSize; }
    size_t wordsPerRow() const { return cols * size_t(bits()) / 32; }
    // Bytes that one pass over the whole matrix reads.
    size_t byteSize() const;
};

// The quantisation a config.json declares: {"group_size", "bits", "mode"} and
// optional per-module entries keyed by module path (an object, or false for a
// module left in float).
struct QuantizationConfig
{
    int bits = 0; // 0: the model is not quantised
    int groupSize = 64;
    struct ModuleOverride
    {
        bool quantized = true;
        int bits = 0;
        int groupSize = 64;
    };
    std::vector<std::pair<std::string, ModuleOverride>> modules;

    // Reads config["quantization"] (or "quantization_config"); refuses modes other
    // than affine, group sizes other than 64 and bits other than 4 and 8.
    static QuantizationConfig fromConfig(const std::string &configJsonText);
};

// Builds the view of the linear layer or embedding `module` ("model.layers.0.mlp.up_proj"):
// `module.weight` in float, or `module.weight` + `.scales` + `.biases` when quantised.
// Checks dtypes and shapes against rows × cols and the config; throws MlError.
WeightMatrix loadWeightMatrix(const WeightSet &weights, const std::string &module, size_t rows, size_t cols,
                              const QuantizationConfig &quantization);

// Reads a float vector (norm weights, biases) of exactly `size` values as f32.
std::vector<float> loadVector(const WeightSet &weights, const std::string &name, size_t size);
// Same, or an empty vector when the tensor is absent.
std::vector<float> loadOptionalVector(const WeightSet &weights, const std::string &name, size_t size);

} // namespace quelton::ml
