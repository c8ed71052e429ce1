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
        const float inverse = finite && largest > 0 ? kCodeLimit / largest : 0.0f;
        scales[g] = finite ? largest / kCodeLimit : NAN;
        sums[g] = float(sum);
        for (size_t i = 0; i < WeightMatrix::kGroupSize; ++i) {
            const size_t col = g * WeightMatrix::kGroupSize + i;
            const float scaled = std::clamp(std::nearbyint(group[i] * inverse), -kCodeLimit, kCodeLimit);
            codes[quantizedVectorPosition(w.bits(), col)] = finite ? int16_t(scaled) : int16_t(0);
        }
    }
}

} // namespace quelton::ml
