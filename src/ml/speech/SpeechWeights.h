#pragma once

#include "ml/io/WeightSet.h"
#include "ml/kernels/SequenceOps.h"
#include "ml/tensor/WeightMatrix.h"

#include <filesystem>
#include <string>
#include <vector>

// Loading helpers shared by the speech models: every tensor is checked for
// presence, float type and exact shape, and errors name the tensor.
namespace quelton::ml::speech {

// A float tensor (F32, F16 or BF16) of exactly `shape`, as f32 values.
std::vector<float> loadFloats(const WeightSet &weights, const std::string &name,
                              const std::vector<int64_t> &shape);
// Same, or empty when the tensor is absent.
std::vector<float> loadOptionalFloats(const WeightSet &weights, const std::string &name,
                                      const std::vector<int64_t> &shape);
// A float tensor of exactly `shape` as a matrix view: rows = shape[0], cols = the rest.
WeightMatrix loadMatrixView(const WeightSet &weights, const std::string &name,
                            const std::vector<int64_t> &shape);

// `module`.weight [out][kernel][in] (+ optional `module`.bias).
ops::Conv1d loadConv1d(const WeightSet &weights, const std::string &module, size_t in, size_t out,
                       size_t kernel, size_t stride, size_t padLeft, size_t padRight);
// `module`.weight [out][kh][kw][in] (+ optional bias).
ops::Conv2d loadConv2d(const WeightSet &weights, const std::string &module, size_t in, size_t out,
                       size_t kernel, size_t stride, size_t pad);
// `module`.weight [channels][kernel][1] or [channels][kh][kw][1] (+ optional bias).
ops::Depthwise loadDepthwise1d(const WeightSet &weights, const std::string &module, size_t channels,
                               size_t kernel, size_t stride, size_t pad);
ops::Depthwise loadDepthwise2d(const WeightSet &weights, const std::string &module, size_t channels,
                               size_t kernel, size_t stride, size_t pad);
// An MLX LSTM layer: `prefix`.Wx [4h][in], .Wh [4h][h], .bias [4h].
ops::Lstm loadLstm(const WeightSet &weights, const std::string &prefix, size_t input, size_t hidden);

// Runs `load`, prefixing any MlError with the file it concerns.
template <typename Fn> auto withFileContext(const std::filesystem::path &file, Fn &&load);

// Throws MlError(FileUnreadable) naming the file when it is absent.
void requireFile(const std::filesystem::path &file);
// Throws MlError naming the file when it is absent or not a JSON object.
void requireJsonObject(const std::filesystem::path &file);

// The weights of a model folder holding config.json and model.safetensors.
WeightSet openSafeTensorsFolder(const std::filesystem::path &folder);
// `Model::fromWeights` over such a folder, its errors naming the weights file.
template <typename Model> auto loadSafeTensorsFolder(const std::filesystem::path &folder);

} // namespace quelton::ml::speech

#include "ml/MlError.h"

template <typename Fn> auto quelton::ml::speech::withFileContext(const std::filesystem::path &file, Fn &&load)
{
    try {
        return load();
    } catch (const MlError &error) {
        throw MlError(error.code(), file.string() + ": " + error.what());
    }
}

template <typename Model> auto quelton::ml::speech::loadSafeTensorsFolder(const std::filesystem::path &folder)
{
    WeightSet weights = openSafeTensorsFolder(folder);
    return withFileContext(folder / "model.safetensors",
                           [&] { return Model::fromWeights(std::move(weights)); });
}
