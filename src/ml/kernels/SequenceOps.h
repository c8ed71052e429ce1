#pragma once

#include "ml/kernels/Linear.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/tensor/WeightMatrix.h"

#include <cstddef>
#include <vector>

// Layers of the speech networks over channel-last activations: a sequence is
// [length][channels], an image [height][width][channels], row-major. Weights
// keep the layouts of the model files: Conv1d [O][K][I], Conv2d [O][KH][KW][I],
// depthwise kernels [C][K...][1]. The products run through linear() (the
// vectorised, multi-threaded matrix kernels); ScalarKernels.h holds direct-loop
// twins of the convolutions for the tests.
namespace quelton::ml::ops {

// A full convolution over a sequence (groups = 1). weight: out × (kernel·in).
struct Conv1d
{
    WeightMatrix weight;
    std::vector<float> bias; // out values or empty
    size_t in = 0, out = 0, kernel = 1, stride = 1, padLeft = 0, padRight = 0;

    size_t outputLength(size_t length) const;
};

// A full convolution over an image. weight: out × (kh·kw·in).
struct Conv2d
{
    WeightMatrix weight;
    std::vector<float> bias;
    size_t in = 0, out = 0, kernelH = 1, kernelW = 1, stride = 1, pad = 0; // same on both axes

    size_t outputSize(size_t size, size_t kernel) const { return (size + 2 * pad - kernel) / stride + 1; }
};

// One kernel per channel. weights: channels × kernel (× kernelW for images), f32.
struct Depthwise
{
    std::vector<float> weight, bias;
    size_t channels = 0, kernelH = 1, kernelW = 1, stride = 1, pad = 0;
};

// Scratch of the convolutions (patch matrices). One per thread that calls them.
struct ConvScratch
{
    Workspace workspace;
    std::vector<float> patches;
    std::vector<std::vector<float>> threadPatches; // f32 path: one cache-sized block per pool thread
};

// What follows a convolution, done while its output is still in the cache:
// y += residual (same shape as y), then ReLU.
struct Epilogue
{
    const float *residual = nullptr;
    bool relu = false;
};

// y: outputLength(length) × out.
void conv1d(ThreadPool &pool, ConvScratch &scratch, const Conv1d &conv, const float *x, size_t length,
            float *y, Epilogue epilogue = {});
// x: height × width × in; y: outputSize(height, kernelH) × outputSize(width, kernelW) × out.
void conv2d(ThreadPool &pool, ConvScratch &scratch, const Conv2d &conv, const float *x, size_t height,
            size_t width, float *y, Epilogue epilogue = {});
// Sequence: x length × channels, symmetric padding conv.pad, y ((length + 2·pad − k)/stride + 1) × channels.
void depthwiseConv1d(ThreadPool &pool, const Depthwise &conv, const float *x, size_t length, float *y);
void depthwiseConv2d(ThreadPool &pool, const Depthwise &conv, const float *x, size_t height, size_t width,
                     float *y);

// y = x·Wᵀ + b over `tokens` rows. f32 weights with several rows of input
// run through OpenBLAS's sgemm, one single-threaded call per share of the
// pool (the engine's own products are tuned for one token at a time); other
// formats through linear().
void dense(ThreadPool &pool, Workspace &workspace, const WeightMatrix &w, const float *bias, const float *x,
           size_t tokens, float *y);

// Y[t][r] = Σ_c X[t][c]·W[r][c] on the calling thread (sgemm); Y has row stride ldy.
void gemmTransposed(const float *x, size_t tokens, const float *w, size_t rows, size_t cols, float *y,
                    size_t ldy);

// Per-channel affine y = x·scale[c] + shift[c] (inference batch norm, folded).
void channelAffine(float *x, size_t length, size_t channels, const float *scale, const float *shift);
// Instance norm over the length of each channel (biased variance), then the affine.
void instanceNorm(float *x, size_t length, size_t channels, const float *gamma, const float *beta, float eps);
// Layer norm of every row.
void layerNormRows(ThreadPool &pool, const float *x, size_t rows, size_t width, const float *gamma,
                   const float *beta, float eps, float *y);

void relu(float *x, size_t n);
void leakyRelu(float *x, size_t n, float slope);
void silu(float *x, size_t n);
// x: length × 2·channels → y: length × channels, y = a·σ(b) with a, b the two halves of each row.
void glu(const float *x, size_t length, size_t channels, float *y);
// Non-overlapping max pooling over the length: floor(length / size) rows.
void maxPool1d(const float *x, size_t length, size_t channels, size_t size, float *y);
// log_softmax of every row.
void logSoftmaxRows(float *x, size_t rows, size_t width);

// A one-direction LSTM layer, gates in the order i, f, g, o; bias = b_ih + b_hh.
struct Lstm
{
    WeightMatrix inputWeights;  // 4·hidden × input
    WeightMatrix hiddenWeights; // 4·hidden × hidden
    std::vector<float> bias;    // 4·hidden
    size_t input = 0, hidden = 0;
};

// Runs the layer over x (length × input) from zero state, forwards or backwards;
// writes h of each step to y + t·yStride.
void lstmSequence(ThreadPool &pool, Workspace &workspace, const Lstm &lstm, const float *x, size_t length,
                  bool reverse, float *y, size_t yStride);
// One step: gates = preactivation (input part, bias included) + Wh·h; updates h and c in place.
void lstmCell(const Lstm &lstm, const float *inputPart, float *h, float *c, float *gates);

} // namespace quelton::ml::ops
