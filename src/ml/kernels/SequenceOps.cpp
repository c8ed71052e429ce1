#include "ml/kernels/SequenceOps.h"

#include "ml/kernels/Gemm.h"
#include "ml/kernels/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quelton::ml::ops {

namespace {

// Patch rows gathered per block: bounds the scratch to about 32 MB.
constexpr size_t kPatchFloats = size_t(8) << 20;

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Patch rows per block on the f32 path: a block of patches stays in the cache
// while sgemm reads it.
size_t blockRows(size_t patch)
{
    return std::clamp<size_t>((size_t(256) << 10) / std::max<size_t>(patch, 1), 16, 2048);
}

// f32 convolution as blocks of patches, each gathered and multiplied by the
// thread that owns it: no serial gather, one pool run per layer.
void applyEpilogue(float *y, size_t count, const Epilogue &epilogue, size_t offset)
{
    if (epilogue.residual)
        kernels::add(y, epilogue.residual + offset, count);
    if (epilogue.relu)
        for (size_t i = 0; i < count; ++i)
            y[i] = y[i] > 0.0f ? y[i] : 0.0f;
}

// The epilogue over a whole output, on the pool.
void applyEpilogue(ThreadPool &pool, float *y, size_t count, const Epilogue &epilogue)
{
    if (!epilogue.residual && !epilogue.relu)
        return;
    pool.parallelFor(count, 8192, [&](size_t begin, size_t end, size_t) {
        applyEpilogue(y + begin, end - begin, epilogue, begin);
    });
}

template <typename Gather>
void blockedConvolution(ThreadPool &pool, ConvScratch &scratch, const WeightMatrix &weight, const float *bias,
                        size_t positions, size_t patch, float *y, const Epilogue &epilogue, Gather &&gather)
{
    const size_t out = weight.rows, block = blockRows(patch);
    const auto *w = reinterpret_cast<const float *>(weight.data);
    if (scratch.threadPatches.size() < pool.threadCount())
        scratch.threadPatches.resize(pool.threadCount());
    pool.parallelFor(positions, block, [&](size_t begin, size_t end, size_t thread) {
        auto &patches = scratch.threadPatches[thread];
        patches.resize(block * patch);
        for (size_t first = begin; first < end; first += block) {
            const size_t count = std::min(block, end - first);
            for (size_t p = 0; p < count; ++p)
                gather(first + p, patches.data() + p * patch);
            gemmTransposed(patches.data(), count, w, out, patch, y + first * out, out);
            if (bias)
                for (size_t p = 0; p < count; ++p)
                    kernels::add(y + (first + p) * out, bias, out);
            applyEpilogue(y + first * out, count * out, epilogue, first * out);
        }
    });
}

} // namespace

size_t Conv1d::outputLength(size_t length) const
{
    const size_t padded = length + padLeft + padRight;
    return padded < kernel ? 0 : (padded - kernel) / stride + 1;
}

void gemmTransposed(const float *x, size_t tokens, const float *w, size_t rows, size_t cols, float *y,
                    size_t ldy)
{
    kernels::gemmTransposed(x, cols, tokens, w, cols, rows, cols, y, ldy);
}

void dense(ThreadPool &pool, Workspace &workspace, const WeightMatrix &w, const float *bias, const float *x,
           size_t tokens, float *y)
{
    if (w.format == WeightFormat::F32 && tokens >= 4) {
        const auto *weights = reinterpret_cast<const float *>(w.data);
        const size_t rows = w.rows, cols = w.cols;
        auto addBias = [&](size_t t0, size_t t1, size_t r0, size_t r1) {
            if (bias)
                for (size_t t = t0; t < t1; ++t)
                    kernels::add(y + t * rows + r0, bias + r0, r1 - r0);
        };
        // Split the larger side; row shares stay multiples of 16 for the kernels.
        if (rows >= tokens || rows >= 64 * pool.threadCount())
            pool.parallelFor(rows, 16, [&](size_t r0, size_t r1, size_t) {
                gemmTransposed(x, tokens, weights + r0 * cols, r1 - r0, cols, y + r0, rows);
                addBias(0, tokens, r0, r1);
            });
        else
            pool.parallelFor(tokens, 16, [&](size_t t0, size_t t1, size_t) {
                gemmTransposed(x + t0 * cols, t1 - t0, weights, rows, cols, y + t0 * rows, rows);
                addBias(t0, t1, 0, rows);
            });
        return;
    }
    const LinearJob job{&w, bias, y};
    linear(pool, workspace, std::span(&job, 1), x, tokens);
}

void conv1d(ThreadPool &pool, ConvScratch &scratch, const Conv1d &conv, const float *x, size_t length,
            float *y, Epilogue epilogue)
{
    const size_t outLength = conv.outputLength(length);
    const float *bias = conv.bias.empty() ? nullptr : conv.bias.data();
    if (conv.kernel == 1 && conv.stride == 1 && conv.padLeft == 0 && conv.padRight == 0) {
        dense(pool, scratch.workspace, conv.weight, bias, x, outLength, y);
        applyEpilogue(pool, y, outLength * conv.out, epilogue);
        return;
    }
    const size_t patch = conv.kernel * conv.in;
    // The input frames output step `t` reads, side by side; zeros in the padding.
    const auto gatherPatch = [&](size_t t, float *row) {
        const ptrdiff_t start = ptrdiff_t(t * conv.stride) - ptrdiff_t(conv.padLeft);
        for (size_t k = 0; k < conv.kernel; ++k) {
            const ptrdiff_t source = start + ptrdiff_t(k);
            if (source < 0 || source >= ptrdiff_t(length))
                std::memset(row + k * conv.in, 0, conv.in * sizeof(float));
            else
                std::memcpy(row + k * conv.in, x + size_t(source) * conv.in, conv.in * sizeof(float));
        }
    };
    if (conv.weight.format == WeightFormat::F32) {
        blockedConvolution(pool, scratch, conv.weight, bias, outLength, patch, y, epilogue, gatherPatch);
        return;
    }
    const size_t block = std::max<size_t>(1, kPatchFloats / patch);
    for (size_t first = 0; first < outLength; first += block) {
        const size_t count = std::min(block, outLength - first);
        scratch.patches.resize(count * patch);
        for (size_t t = 0; t < count; ++t)
            gatherPatch(first + t, scratch.patches.data() + t * patch);
        dense(pool, scratch.workspace, conv.weight, bias, scratch.patches.data(), count,
              y + first * conv.out);
    }
    applyEpilogue(pool, y, outLength * conv.out, epilogue);
}

void conv2d(ThreadPool &pool, ConvScratch &scratch, const Conv2d &conv, const float *x, size_t height,
            size_t width, float *y, Epilogue epilogue)
{
    const size_t outH = conv.outputSize(height, conv.kernelH), outW = conv.outputSize(width, conv.kernelW);
    const float *bias = conv.bias.empty() ? nullptr : conv.bias.data();
    if (conv.kernelH == 1 && conv.kernelW == 1 && conv.stride == 1 && conv.pad == 0) {
        dense(pool, scratch.workspace, conv.weight, bias, x, outH * outW, y);
        applyEpilogue(pool, y, outH * outW * conv.out, epilogue);
        return;
    }
    const size_t patch = conv.kernelH * conv.kernelW * conv.in;
    const size_t positions = outH * outW;
    auto gather = [&](size_t position, float *row) {
        const size_t oh = position / outW, ow = position % outW;
        for (size_t i = 0; i < conv.kernelH; ++i) {
            const ptrdiff_t h = ptrdiff_t(oh * conv.stride + i) - ptrdiff_t(conv.pad);
            for (size_t j = 0; j < conv.kernelW; ++j) {
                const ptrdiff_t w = ptrdiff_t(ow * conv.stride + j) - ptrdiff_t(conv.pad);
                float *target = row + (i * conv.kernelW + j) * conv.in;
                if (h < 0 || h >= ptrdiff_t(height) || w < 0 || w >= ptrdiff_t(width))
                    std::memset(target, 0, conv.in * sizeof(float));
                else
                    std::memcpy(target, x + (size_t(h) * width + size_t(w)) * conv.in,
                                conv.in * sizeof(float));
            }
        }
    };
    if (conv.weight.format == WeightFormat::F32) {
        blockedConvolution(pool, scratch, conv.weight, bias, positions, patch, y, epilogue, gather);
        return;
    }
    const size_t block = std::max<size_t>(1, kPatchFloats / patch);
    for (size_t first = 0; first < positions; first += block) {
        const size_t count = std::min(block, positions - first);
        scratch.patches.resize(count * patch);
        pool.parallelFor(count, 16, [&](size_t begin, size_t end, size_t) {
            for (size_t p = begin; p < end; ++p)
                gather(first + p, scratch.patches.data() + p * patch);
        });
        dense(pool, scratch.workspace, conv.weight, bias, scratch.patches.data(), count,
              y + first * conv.out);
    }
    applyEpilogue(pool, y, positions * conv.out, epilogue);
}

namespace {

// One output position's channels, starting at the bias (or zero without one).
void startWithBias(const Depthwise &conv, float *out)
{
    if (conv.bias.empty())
        std::fill(out, out + conv.channels, 0.0f);
    else
        std::copy(conv.bias.begin(), conv.bias.end(), out);
}

} // namespace

void depthwiseConv1d(ThreadPool &pool, const Depthwise &conv, const float *x, size_t length, float *y)
{
    const size_t k = conv.kernelH, c = conv.channels;
    const size_t outLength = (length + 2 * conv.pad - k) / conv.stride + 1;
    pool.parallelFor(outLength, 8, [&](size_t begin, size_t end, size_t) {
        for (size_t t = begin; t < end; ++t) {
            float *out = y + t * c;
            startWithBias(conv, out);
            for (size_t i = 0; i < k; ++i) {
                const ptrdiff_t source = ptrdiff_t(t * conv.stride + i) - ptrdiff_t(conv.pad);
                if (source < 0 || source >= ptrdiff_t(length))
                    continue;
                const float *in = x + size_t(source) * c;
                for (size_t ch = 0; ch < c; ++ch)
                    out[ch] += in[ch] * conv.weight[ch * k + i];
            }
        }
    });
}

void depthwiseConv2d(ThreadPool &pool, const Depthwise &conv, const float *x, size_t height, size_t width,
                     float *y)
{
    const size_t c = conv.channels, kh = conv.kernelH, kw = conv.kernelW;
    const size_t outH = (height + 2 * conv.pad - kh) / conv.stride + 1;
    const size_t outW = (width + 2 * conv.pad - kw) / conv.stride + 1;
    pool.parallelFor(outH, 1, [&](size_t begin, size_t end, size_t) {
        for (size_t oh = begin; oh < end; ++oh)
            for (size_t ow = 0; ow < outW; ++ow) {
                float *out = y + (oh * outW + ow) * c;
                startWithBias(conv, out);
                for (size_t i = 0; i < kh; ++i) {
                    const ptrdiff_t h = ptrdiff_t(oh * conv.stride + i) - ptrdiff_t(conv.pad);
                    if (h < 0 || h >= ptrdiff_t(height))
                        continue;
                    for (size_t j = 0; j < kw; ++j) {
                        const ptrdiff_t w = ptrdiff_t(ow * conv.stride + j) - ptrdiff_t(conv.pad);
                        if (w < 0 || w >= ptrdiff_t(width))
                            continue;
                        const float *in = x + (size_t(h) * width + size_t(w)) * c;
                        const size_t tap = i * kw + j;
                        for (size_t ch = 0; ch < c; ++ch)
                            out[ch] += in[ch] * conv.weight[ch * kh * kw + tap];
                    }
                }
            }
    });
}

void channelAffine(float *x, size_t length, size_t channels, const float *scale, const float *shift)
{
    for (size_t t = 0; t < length; ++t) {
        float *row = x + t * channels;
        for (size_t c = 0; c < channels; ++c)
            row[c] = row[c] * scale[c] + shift[c];
    }
}

void instanceNorm(float *x, size_t length, size_t channels, const float *gamma, const float *beta, float eps)
{
    std::vector<double> mean(channels, 0.0), squares(channels, 0.0);
    for (size_t t = 0; t < length; ++t)
        for (size_t c = 0; c < channels; ++c)
            mean[c] += x[t * channels + c];
    for (auto &m : mean)
        m /= double(std::max<size_t>(length, 1));
    for (size_t t = 0; t < length; ++t)
        for (size_t c = 0; c < channels; ++c) {
            const double d = x[t * channels + c] - mean[c];
            squares[c] += d * d;
        }
    std::vector<float> scale(channels), shift(channels);
    for (size_t c = 0; c < channels; ++c) {
        const double inv = 1.0 / std::sqrt(squares[c] / double(std::max<size_t>(length, 1)) + eps);
        const double g = gamma ? gamma[c] : 1.0, b = beta ? beta[c] : 0.0;
        scale[c] = float(inv * g);
        shift[c] = float(b - mean[c] * inv * g);
    }
    channelAffine(x, length, channels, scale.data(), shift.data());
}

void layerNormRows(ThreadPool &pool, const float *x, size_t rows, size_t width, const float *gamma,
                   const float *beta, float eps, float *y)
{
    pool.parallelFor(rows, 16, [&](size_t begin, size_t end, size_t) {
        for (size_t r = begin; r < end; ++r)
            kernels::layerNorm(x + r * width, gamma, beta, eps, y + r * width, width);
    });
}

void relu(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = std::max(x[i], 0.0f);
}

void leakyRelu(float *x, size_t n, float slope)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = x[i] < 0.0f ? x[i] * slope : x[i];
}

void silu(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = x[i] * sigmoid(x[i]);
}

void glu(const float *x, size_t length, size_t channels, float *y)
{
    for (size_t t = 0; t < length; ++t) {
        const float *a = x + t * 2 * channels;
        const float *b = a + channels;
        float *out = y + t * channels;
        for (size_t c = 0; c < channels; ++c)
            out[c] = a[c] * sigmoid(b[c]);
    }
}

void maxPool1d(const float *x, size_t length, size_t channels, size_t size, float *y)
{
    const size_t outLength = length / size;
    for (size_t t = 0; t < outLength; ++t) {
        float *out = y + t * channels;
        std::copy(x + t * size * channels, x + (t * size + 1) * channels, out);
        for (size_t i = 1; i < size; ++i) {
            const float *in = x + (t * size + i) * channels;
            for (size_t c = 0; c < channels; ++c)
                out[c] = std::max(out[c], in[c]);
        }
    }
}

void logSoftmaxRows(float *x, size_t rows, size_t width)
{
    for (size_t r = 0; r < rows; ++r) {
        float *row = x + r * width;
        const float top = *std::max_element(row, row + width);
        double total = 0;
        for (size_t i = 0; i < width; ++i)
            total += std::exp(double(row[i] - top));
        const float shift = top + float(std::log(total));
        for (size_t i = 0; i < width; ++i)
            row[i] -= shift;
    }
}

void lstmCell(const Lstm &lstm, const float *inputPart, float *h, float *c, float *gates)
{
    const size_t n = lstm.hidden;
    kernels::matVec(lstm.hiddenWeights, h, gates, 0, 4 * n);
    for (size_t i = 0; i < 4 * n; ++i)
        gates[i] += inputPart[i];
    for (size_t i = 0; i < n; ++i) {
        const float input = sigmoid(gates[i]);
        const float forget = sigmoid(gates[n + i]);
        const float cell = std::tanh(gates[2 * n + i]);
        const float output = sigmoid(gates[3 * n + i]);
        c[i] = forget * c[i] + input * cell;
        h[i] = output * std::tanh(c[i]);
    }
}

void lstmSequence(ThreadPool &pool, Workspace &workspace, const Lstm &lstm, const float *x, size_t length,
                  bool reverse, float *y, size_t yStride)
{
    const size_t n = lstm.hidden;
    std::vector<float> projected(length * 4 * n);
    dense(pool, workspace, lstm.inputWeights, lstm.bias.empty() ? nullptr : lstm.bias.data(), x, length,
          projected.data());
    std::vector<float> h(n, 0.0f), c(n, 0.0f), gates(4 * n);
    for (size_t step = 0; step < length; ++step) {
        const size_t t = reverse ? length - 1 - step : step;
        lstmCell(lstm, projected.data() + t * 4 * n, h.data(), c.data(), gates.data());
        std::copy(h.begin(), h.end(), y + t * yStride);
    }
}

} // namespace quelton::ml::ops
