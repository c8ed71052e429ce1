#include "ml/kernels/QuantizedVector.h"

#include <algorithm>
#include <cmath>

namespace quelton::ml {

namespace {
constexpr float kCodeLimit = 32767.0f;
constexpr size_t kLanesPerChunk = 16;
} // namespace

size_t quantizedVectorFloats(const WeightMatrix &w)
{
    if (!w.isQuantized())
        return 0;
    return w.cols / 2 + 2 * w.groupsPerRow(); // cols is a multiple of the group size
}

QuantizedVector quantizedVector(const WeightMatrix &w, const float *prepared)
{
    QuantizedVector v;
    v.codes = reinterpret_cast<const int16_t *>(prepared);
    v.scales = prepared + w.cols / 2;
    v.sums = v.scales + w.groupsPerRow();
    return v;
}

size_t quantizedVectorPosition(int bits, size_t col)
{
    const size_t perLane = size_t(16 / bits);
    const size_t lane = col / perLane, m = col % perLane;
    const size_t chunk = lane / kLanesPerChunk, j = lane % kLanesPerChunk;
    return chunk * kLanesPerChunk * perLane + m * kLanesPerChunk + j;
}

void quantizeVector(const WeightMatrix &w, const float *x, float *out)
{
    if (!w.isQuantized())
        return;
    auto *codes = reinterpret_cast<int16_t *>(out);
    float *scales = out + w.cols / 2;
    float *sums = scales + w.groupsPerRow();
    for (size_t g = 0; g < w.groupsPerRow(); ++g) {
        const float *group = x + g * WeightMatrix::kGroupSize;
        float largest = 0;
        double sum = 0;
        for (size_t i = 0; i < WeightMatrix::kGroupSize; ++i) {
            largest = std::max(largest, std::fabs(group[i]));
            sum += group[i];
        }
        const bool finite = std::isfinite(sum) && std::isfinite(largest);
        const float inverse = largest > 0 ? kCodeLimit / largest : 0.0f;
        scales[g] = finite ? largest / kCodeLimit : NAN;
        sums[g] = float(sum);
        int16_t *groupCodes = codes + g * WeightMatrix::kGroupSize;
        if (!finite) {
            std::fill_n(groupCodes, WeightMatrix::kGroupSize, int16_t(0));
            continue;
        }
        // Walk the group in code order (a plain loop the compiler vectorises);
        // rounding half away from zero, |code| <= 32767 by the choice of inverse.
        const size_t perLane = size_t(16 / w.bits());
        for (size_t chunk = 0; chunk < WeightMatrix::kGroupSize / (kLanesPerChunk * perLane); ++chunk)
            for (size_t m = 0; m < perLane; ++m)
                for (size_t j = 0; j < kLanesPerChunk; ++j) {
                    const float scaled = group[(chunk * kLanesPerChunk + j) * perLane + m] * inverse;
                    *groupCodes++ = int16_t(scaled + std::copysign(0.5f, scaled));
                }
    }
}

} // namespace quelton::ml
