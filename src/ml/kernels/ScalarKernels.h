#pragma once

#include "ml/tensor/WeightMatrix.h"

#include <cstddef>

// Plain scalar twins of the vector kernels (Kernels.h), written for clarity:
// natural order, double accumulation where it keeps them a clean reference.
namespace quelton::ml::scalar {

void matVec(const WeightMatrix &w, const float *x, float *y, size_t rowBegin, size_t rowEnd);
// Twin of kernels::matVec for quantised weights: `prepared` from quantizeVector(),
// integer sums per group (exact), combined in double.
void quantizedMatVec(const WeightMatrix &w, const float *prepared, float *y, size_t rowBegin, size_t rowEnd);
void matMul(const WeightMatrix &w, const float *x, size_t tokens, float *y, size_t ldy, size_t rowBegin,
            size_t rowEnd);
void dequantizeRow(const WeightMatrix &w, size_t row, float *out);
float weightAt(const WeightMatrix &w, size_t row, size_t col);

float dot(const float *a, const float *b, size_t n);
float sum(const float *x, size_t n);
void addScaled(float *y, const float *x, float a, size_t n);
void add(float *y, const float *x, size_t n);
void scale(float *y, float a, size_t n);
void rmsNorm(const float *x, const float *weight, float eps, float *out, size_t n);
void layerNorm(const float *x, const float *gamma, const float *beta, float eps, float *out, size_t n);
void softmax(float *x, size_t n);
void siluMul(float *gate, const float *up, size_t n);
void gelu(float *x, size_t n);
void rope(float *x, const float *cos, const float *sin, size_t half);
void rowDots(const float *q, const float *rows, size_t stride, size_t count, size_t dim, float scale,
             float *out);
void weightedRowSum(const float *weights, const float *rows, size_t stride, size_t count, size_t dim,
                    float *out);

// Direct-loop twins of the convolutions of SequenceOps.h (channel-last data,
// weights [O][K][I] and [O][KH][KW][I] as floats, zero padding).
void conv1d(const float *weight, const float *bias, size_t in, size_t out, size_t kernel, size_t stride,
            size_t padLeft, size_t padRight, const float *x, size_t length, float *y);
void conv2d(const float *weight, const float *bias, size_t in, size_t out, size_t kernelH, size_t kernelW,
            size_t stride, size_t pad, const float *x, size_t height, size_t width, float *y);

} // namespace quelton::ml::scalar
