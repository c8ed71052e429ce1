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
// Quantised matrix-vector products round the input to int16 per group of 64
// (step 1/32767 of the group's largest value); with the mostly positive codes
// of the random test weights the rounding errors add up to about 1e-4.
inline constexpr double kVectorQuantisationTolerance = 5e-4;
inline constexpr double kModelTolerance = 2e-4; // whole model vs NumPy float64 reference
// Generation of a quantised model, whose products quantise each layer input to
// int16 per group of 64 (kVectorQuantisationTolerance): the fixture models
// amplify that rounding to about 6e-4 at the end of their prompts.
inline constexpr double kQuantisedGenerationTolerance = 1e-3;

// Normalised error; +inf when `actual` holds a NaN or the sizes differ, so a
// comparison `error <= tolerance` fails on NaN.
double normalisedError(std::span<const float> actual, std::span<const float> expected);

// Folder with the fixture models of make_models.py, written once per process.
const std::filesystem::path &fixtureModels();
// Folder with the speech models, clip and references of make_speech_models.py.
const std::filesystem::path &speechFixtures();

// The float contents of a tensor (F32 or I32 read as float).
std::vector<float> floats(const TensorInfo &tensor);
std::vector<int32_t> ints(const TensorInfo &tensor);

} // namespace quelton::ml::test
