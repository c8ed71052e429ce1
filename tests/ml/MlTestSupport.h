#pragma once

#include "ml/io/WeightSet.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quelton::ml::test {

// Tolerances on the normalised error ‖actual − expected‖ / ‖expected‖.
inline constexpr double kKernelTolerance = 2e-5;     // vector kernel vs scalar twin
inline constexpr double kActivationTolerance = 1e-4; // exp/erf approximations
inline constexpr double kModelTolerance = 2e-4;      // whole model vs NumPy float64 reference

// Normalised error; +inf when `actual` holds a NaN or the sizes differ, so a
// comparison `error <= tolerance` fails on NaN.
double normalisedError(std::span<const float> actual, std::span<const float> expected);

// Folder with the fixture models of make_models.py, written once per process.
const std::filesystem::path &fixtureModels();

// The float contents of a tensor (F32 or I32 read as float).
std::vector<float> floats(const TensorInfo &tensor);
std::vector<int32_t> ints(const TensorInfo &tensor);

} // namespace quelton::ml::test
