#include "ml/kernels/ScalarKernels.h"

#include "ml/kernels/QuantizedVector.h"

#include <cmath>
#include <cstring>

namespace quelton::ml::scalar {

namespace {
// Scale or bias number `group` (counted over all rows) of a quantised matrix.
float groupParameter(const WeightMatrix &w, const std::byte *base, size_t group)
{
    if (w.scaleType == DType::F32) {
        float value;
        std::memcpy(&value, base + 4 * group, 4);
        return value;
    }
    return loadHalf(base, group, w.scaleType);
}

uint32_t codeAt(const WeightMatrix &w, size_t row, size_t col)
{
    const size_t bits = size_t(w.bits());
    const size_t perWord = 32 / bits;
    uint32_t word;
    std::memcpy(&word, w.data + 4 * (row * w.wordsPerRow() + col / perWord), 4);
    return (word >> (bits * (col % perWord))) & ((1u << bits) - 1u);
}
} // namespace

float weightAt(const WeightMatrix &w, size_t row, size_t col)
{
    const size_t index = row * w.cols + col;
    switch (w.format) {
    case WeightFormat::F32: {
        float value;
        std::memcpy(&value, w.data + 4 * index, 4);
        return value;
    }
    case WeightFormat::F16:
        return loadHalf(w.data, index, DType::F16);
    case WeightFormat::BF16:
        return loadHalf(w.data, index, DType::BF16);
    case WeightFormat::Affine4:
    case WeightFormat::Affine8: {
        const size_t group = row * w.groupsPerRow() + col / WeightMatrix::kGroupSize;
        return groupParameter(w, w.scales, group) * float(codeAt(w, row, col)) +
               groupParameter(w, w.biases, group);
    }
    case WeightFormat::Invalid:
        break;
    }
    return NAN;
}

void dequantizeRow(const WeightMatrix &w, size_t row, float *out)
{
    for (size_t c = 0; c < w.cols; ++c)
        out[c] = weightAt(w, row, c);
}

void matVec(const WeightMatrix &w, const float *x, float *y, size_t rowBegin, size_t rowEnd)
{
    matMul(w, x, 1, y, 0, rowBegin, rowEnd);
}

void quantizedMatVec(const WeightMatrix &w, const float *prepared, float *y, size_t rowBegin, size_t rowEnd)
{
    const QuantizedVector input = quantizedVector(w, prepared);
    for (size_t r = rowBegin; r < rowEnd; ++r) {
        double total = 0;
        for (size_t g = 0; g < w.groupsPerRow(); ++g) {
            int64_t codeSum = 0;
            for (size_t i = 0; i < WeightMatrix::kGroupSize; ++i) {
                const size_t col = g * WeightMatrix::kGroupSize + i;
                codeSum += int64_t(codeAt(w, r, col)) * input.codes[quantizedVectorPosition(w.bits(), col)];
            }
            const size_t group = r * w.groupsPerRow() + g;
            total += double(groupParameter(w, w.scales, group)) * input.scales[g] * double(codeSum) +
                     double(groupParameter(w, w.biases, group)) * input.sums[g];
        }
        y[r] = float(total);
    }
}

void matMul(const WeightMatrix &w, const float *x, size_t tokens, float *y, size_t ldy, size_t rowBegin,
            size_t rowEnd)
{
    for (size_t r = rowBegin; r < rowEnd; ++r)
        for (size_t t = 0; t < tokens; ++t) {
            double sum = 0;
            for (size_t c = 0; c < w.cols; ++c)
                sum += double(weightAt(w, r, c)) * x[t * w.cols + c];
            y[t * ldy + r] = float(sum);
        }
}

float dot(const float *a, const float *b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(a[i]) * b[i];
    return float(sum);
}

float sum(const float *x, size_t n)
{
    double total = 0;
    for (size_t i = 0; i < n; ++i)
        total += x[i];
    return float(total);
}

void rowDots(const float *q, const float *rows, size_t stride, size_t count, size_t dim, float scale,
             float *out)
{
    for (size_t j = 0; j < count; ++j)
        out[j] = dot(q, rows + j * stride, dim) * scale;
}

void weightedRowSum(const float *weights, const float *rows, size_t stride, size_t count, size_t dim,
                    float *out)
{
    for (size_t i = 0; i < dim; ++i) {
        double sum = 0;
        for (size_t j = 0; j < count; ++j)
            sum += double(weights[j]) * rows[j * stride + i];
        out[i] = float(sum);
    }
}

void addScaled(float *y, const float *x, float a, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

void add(float *y, const float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void scale(float *y, float a, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] *= a;
}

void rmsNorm(const float *x, const float *weight, float eps, float *out, size_t n)
{
    double squares = 0;
    for (size_t i = 0; i < n; ++i)
        squares += double(x[i]) * x[i];
    const float inverse = float(1.0 / std::sqrt(squares / double(n) + eps));
    for (size_t i = 0; i < n; ++i)
        out[i] = x[i] * inverse * weight[i];
}

void layerNorm(const float *x, const float *gamma, const float *beta, float eps, float *out, size_t n)
{
    double mean = 0;
    for (size_t i = 0; i < n; ++i)
        mean += x[i];
    mean /= double(n);
    double variance = 0;
    for (size_t i = 0; i < n; ++i)
        variance += (x[i] - mean) * (x[i] - mean);
    variance /= double(n);
    const double inverse = 1.0 / std::sqrt(variance + eps);
    for (size_t i = 0; i < n; ++i)
        out[i] = float((x[i] - mean) * inverse) * gamma[i] + beta[i];
}

void softmax(float *x, size_t n)
{
    if (n == 0)
        return;
    float maximum = x[0];
    for (size_t i = 1; i < n; ++i)
        maximum = std::fmax(maximum, x[i]);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    for (size_t i = 0; i < n; ++i)
        x[i] = float(x[i] / sum);
}

void siluMul(float *gate, const float *up, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void gelu(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
}

void rope(float *x, const float *cos, const float *sin, size_t half)
{
    for (size_t i = 0; i < half; ++i) {
        const float a = x[i];
        const float b = x[i + half];
        x[i] = a * cos[i] - b * sin[i];
        x[i + half] = b * cos[i] + a * sin[i];
    }
}

void conv1d(const float *weight, const float *bias, size_t in, size_t out, size_t kernel, size_t stride,
            size_t padLeft, size_t padRight, const float *x, size_t length, float *y)
{
    const size_t outLength = (length + padLeft + padRight - kernel) / stride + 1;
    for (size_t t = 0; t < outLength; ++t)
        for (size_t o = 0; o < out; ++o) {
            double total = bias ? bias[o] : 0.0;
            for (size_t k = 0; k < kernel; ++k) {
                const ptrdiff_t source = ptrdiff_t(t * stride + k) - ptrdiff_t(padLeft);
                if (source < 0 || source >= ptrdiff_t(length))
                    continue;
                for (size_t i = 0; i < in; ++i)
                    total += double(weight[(o * kernel + k) * in + i]) * x[size_t(source) * in + i];
            }
            y[t * out + o] = float(total);
        }
}

void conv2d(const float *weight, const float *bias, size_t in, size_t out, size_t kernelH, size_t kernelW,
            size_t stride, size_t pad, const float *x, size_t height, size_t width, float *y)
{
    const size_t outH = (height + 2 * pad - kernelH) / stride + 1;
    const size_t outW = (width + 2 * pad - kernelW) / stride + 1;
    for (size_t oh = 0; oh < outH; ++oh)
        for (size_t ow = 0; ow < outW; ++ow)
            for (size_t o = 0; o < out; ++o) {
                double total = bias ? bias[o] : 0.0;
                for (size_t i = 0; i < kernelH; ++i)
                    for (size_t j = 0; j < kernelW; ++j) {
                        const ptrdiff_t h = ptrdiff_t(oh * stride + i) - ptrdiff_t(pad);
                        const ptrdiff_t w = ptrdiff_t(ow * stride + j) - ptrdiff_t(pad);
                        if (h < 0 || h >= ptrdiff_t(height) || w < 0 || w >= ptrdiff_t(width))
                            continue;
                        for (size_t c = 0; c < in; ++c)
                            total += double(weight[((o * kernelH + i) * kernelW + j) * in + c]) *
                                     x[(size_t(h) * width + size_t(w)) * in + c];
                    }
                y[(oh * outW + ow) * out + o] = float(total);
            }
}

} // namespace quelton::ml::scalar
