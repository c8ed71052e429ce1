#pragma once

#include "ml/tensor/WeightMatrix.h"

#include <cstddef>
#include <cstdint>

// The input of a quantised matrix-vector product, quantised once per call so
// that the product runs on integers: every 64-value group gets an int16 code
// per value (x ≈ scale·code, codes within ±32767), its scale, and the f32 sum of
// its original values (for the bias term of the affine weights). Then
//   y[r] = Σ_g scale_w[r][g]·scale_x[g]·Σ_i q_w·q_x + bias_w[r][g]·Σ_g x.
// Codes sit in the order the packed weights unpack in 16-bit lanes: per chunk
// of 16 lanes (32 bytes of weights), code position m in a lane, then lane j.
// Plain functions, reentrant; the same layout on every instruction set.
namespace quelton::ml {

struct QuantizedVector
{
    const int16_t *codes = nullptr; // cols codes, in chunk order
    const float *scales = nullptr;  // one per group
    const float *sums = nullptr;    // one per group
};

// Floats of buffer that quantizeVector() fills for w (0 for float formats).
size_t quantizedVectorFloats(const WeightMatrix &w);
// x: w.cols values; out: quantizedVectorFloats(w) floats. A group holding a NaN
// or an infinity gets a NaN scale: the product is NaN (not finite, as in float).
void quantizeVector(const WeightMatrix &w, const float *x, float *out);
// The parts of a buffer filled by quantizeVector().
QuantizedVector quantizedVector(const WeightMatrix &w, const float *prepared);
// Index in QuantizedVector::codes of column `col` for `bits`-bit weights.
size_t quantizedVectorPosition(int bits, size_t col);

} // namespace quelton::ml
