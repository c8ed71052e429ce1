#pragma once

#include "ml/tensor/WeightMatrix.h"

#include <cstddef>

// Vectorised single-thread kernels, dispatched at run time to the best
// instruction set of this CPU (Highway). ScalarKernels.h holds a plain twin of
// each, which the tests compare against. All functions are reentrant: call them
// from any number of threads on disjoint outputs.
namespace quelton::ml::kernels {

// Quantised matrix-matrix products work on the input in "prepared" form: each
// vector-wide block of codes gets its inputs in the order the codes sit in the
// words, and every 64-value group gets the sum of its inputs (for the bias term).
// Float formats use the input as it is (preparedFloats() is 0).
size_t preparedFloats(const WeightMatrix &w, size_t tokens);
// x: tokens × w.cols; out: preparedFloats(w, tokens) floats.
void prepareInput(const WeightMatrix &w, const float *x, size_t tokens, float *out);

// x quantised for the integer product: the layout, codes and scales of
// quantizeVector() (QuantizedVector.h, its plain twin), group sums in float.
// out: quantizedVectorFloats(w) floats.
void quantizeInput(const WeightMatrix &w, const float *x, float *out);

// y[r] = Σ_c W[r][c]·x[c] for r in [rowBegin, rowEnd). `input` is x for float
// formats, and for quantised ones x quantised by quantizeVector()
// (QuantizedVector.h): the product then runs on integers.
void matVec(const WeightMatrix &w, const float *input, float *y, size_t rowBegin, size_t rowEnd);

// Y[t][r] = Σ_c W[r][c]·X[t][c] for t < tokens, r in [rowBegin, rowEnd); Y has
// row stride ldy. `input` is x for float formats, the prepared input
// (tokens × cols) for quantised ones. scratch holds
// matMulScratchFloats(w) floats.
size_t matMulScratchFloats(const WeightMatrix &w);
void matMul(const WeightMatrix &w, const float *input, size_t tokens, float *y, size_t ldy, size_t rowBegin,
            size_t rowEnd, float *scratch);

// Rows [row, row + count) of W as f32 with the columns in the order of the
// prepared input (natural order for float formats), so that a plain f32 product
// of the two (sgemm) gives the matrix product. out: count × w.cols floats.
void rowsInInputOrder(const WeightMatrix &w, size_t row, size_t count, float *out);

// Row `row` of W as floats in natural order (embedding lookup).
void dequantizeRow(const WeightMatrix &w, size_t row, float *out);

float dot(const float *a, const float *b, size_t n);
float sum(const float *x, size_t n);
void addScaled(float *y, const float *x, float a, size_t n); // y += a·x
void add(float *y, const float *x, size_t n);                // y += x
void scale(float *y, float a, size_t n);                     // y *= a
// out = x / sqrt(mean(x²) + eps) · weight
void rmsNorm(const float *x, const float *weight, float eps, float *out, size_t n);
// out = (x − mean) / sqrt(var + eps) · gamma + beta
void layerNorm(const float *x, const float *gamma, const float *beta, float eps, float *out, size_t n);
void softmax(float *x, size_t n);
void siluMul(float *gate, const float *up, size_t n); // gate = silu(gate)·up
void gelu(float *x, size_t n);                        // erf form
// One attention head over cached positions; rows j at rows + j·stride.
// out[j] = scale · Σ_i q[i]·rows[j][i] for j < count.
void rowDots(const float *q, const float *rows, size_t stride, size_t count, size_t dim, float scale,
             float *out);
// out[i] = Σ_j weights[j]·rows[j][i] for i < dim.
void weightedRowSum(const float *weights, const float *rows, size_t stride, size_t count, size_t dim,
                    float *out);
// Rotate-half rotary embedding of one head: x[i], x[i+half] turned by (cos[i], sin[i]).
void rope(float *x, const float *cos, const float *sin, size_t half);

// Name of the instruction set the dispatcher chose ("AVX3", "AVX2", ...).
const char *targetName();

} // namespace quelton::ml::kernels
