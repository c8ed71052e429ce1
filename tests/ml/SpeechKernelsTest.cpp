// The convolutions of the speech networks (patch matrices through the
// vectorised products) against their direct-loop twins, on every instruction
// set this CPU supports.
#include "MlTestSupport.h"

#include "ml/kernels/ScalarKernels.h"
#include "ml/kernels/SequenceOps.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstring>
#include <functional>
#include <random>

using namespace quelton::ml;
using quelton::ml::test::kKernelTolerance;
using quelton::ml::test::normalisedError;

namespace {

std::vector<float> randomFloats(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto &value : values)
        value = normal(generator);
    return values;
}

WeightMatrix view(const std::vector<float> &values, size_t rows)
{
    WeightMatrix w;
    w.format = WeightFormat::F32;
    w.rows = rows;
    w.cols = values.size() / rows;
    w.data = reinterpret_cast<const std::byte *>(values.data());
    return w;
}

// Weights in one of the float formats of the model files: f32 runs through
// sgemm, bf16 through the engine's vector kernels. `values` is rounded to what
// the format holds, for the twin.
struct StoredWeights
{
    std::vector<uint16_t> halves;
    WeightMatrix view;
};

StoredWeights store(std::vector<float> &values, size_t rows, WeightFormat format)
{
    StoredWeights stored;
    stored.view = view(values, rows);
    if (format == WeightFormat::BF16) {
        for (auto &value : values) {
            stored.halves.push_back(floatToBf16(value));
            value = bf16ToFloat(stored.halves.back());
        }
        stored.view.format = WeightFormat::BF16;
        stored.view.data = reinterpret_cast<const std::byte *>(stored.halves.data());
    }
    return stored;
}

void forEachTarget(const std::function<void(const char *)> &body)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        body(hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
}

struct Conv1dCase
{
    const char *name;
    size_t in, out, kernel, stride, padLeft, padRight, length;
};

struct Conv2dCase
{
    const char *name;
    size_t in, out, kernel, stride, pad, height, width;
};

} // namespace

TEST(SpeechKernelsTest, conv1dMatchesDirectLoops)
{
    const Conv1dCase cases[] = {
        {"pointwise", 24, 40, 1, 1, 0, 0, 37},
        {"same padding", 16, 12, 5, 1, 2, 2, 50},
        {"strided, no padding", 1, 80, 251, 10, 0, 0, 3000},
        {"strided with padding", 7, 9, 3, 2, 1, 1, 31},
        {"kernel wider than input plus padding on one side", 3, 4, 6, 1, 0, 3, 4},
    };
    forEachTarget([&](const char *target) {
        ThreadPool pool(3);
        ops::ConvScratch scratch;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(target) + ": " + c.name);
            const auto weight = randomFloats(c.out * c.kernel * c.in, 1);
            const auto bias = randomFloats(c.out, 2);
            const auto x = randomFloats(c.length * c.in, 3);
            ops::Conv1d conv{view(weight, c.out), bias,      c.in, c.out, c.kernel, c.stride,
                             c.padLeft,           c.padRight};
            const size_t outLength = conv.outputLength(c.length);
            ASSERT_GT(outLength, 0u);
            std::vector<float> y(outLength * c.out), expected(y.size());
            ops::conv1d(pool, scratch, conv, x.data(), c.length, y.data());
            scalar::conv1d(weight.data(), bias.data(), c.in, c.out, c.kernel, c.stride, c.padLeft, c.padRight,
                           x.data(), c.length, expected.data());
            EXPECT_LE(normalisedError(y, expected), kKernelTolerance);
        }
    });
}

TEST(SpeechKernelsTest, conv2dAndDepthwiseMatchDirectLoops)
{
    const Conv2dCase cases[] = {
        {"first subsampling layer", 1, 16, 3, 2, 1, 41, 128},
        {"residual block", 8, 8, 3, 1, 1, 20, 13},
        {"strided block", 8, 16, 3, 2, 1, 21, 10},
        {"shortcut", 8, 16, 1, 2, 0, 21, 10},
        {"pointwise", 12, 6, 1, 1, 0, 5, 7},
    };
    forEachTarget([&](const char *target) {
        ThreadPool pool(4);
        ops::ConvScratch scratch;
        for (const auto &c : cases)
            for (auto format : {WeightFormat::F32, WeightFormat::BF16}) {
                SCOPED_TRACE(std::string(target) + ": " + c.name + ", " + weightFormatName(format));
                auto weight = randomFloats(c.out * c.kernel * c.kernel * c.in, 4);
                const auto stored = store(weight, c.out, format);
                const auto bias = randomFloats(c.out, 5);
                const auto x = randomFloats(c.height * c.width * c.in, 6);
                ops::Conv2d conv{stored.view, bias, c.in, c.out, c.kernel, c.kernel, c.stride, c.pad};
                const size_t outH = conv.outputSize(c.height, c.kernel),
                             outW = conv.outputSize(c.width, c.kernel);
                std::vector<float> y(outH * outW * c.out), expected(y.size());
                ops::conv2d(pool, scratch, conv, x.data(), c.height, c.width, y.data());
                scalar::conv2d(weight.data(), bias.data(), c.in, c.out, c.kernel, c.kernel, c.stride, c.pad,
                               x.data(), c.height, c.width, expected.data());
                EXPECT_LE(normalisedError(y, expected), kKernelTolerance);

                if (c.in != c.out || format != WeightFormat::F32)
                    continue;
                // A depthwise kernel is a full one that is zero off the diagonal.
                ops::Depthwise depthwise;
                depthwise.channels = c.in;
                depthwise.kernelH = depthwise.kernelW = c.kernel;
                depthwise.stride = c.stride;
                depthwise.pad = c.pad;
                depthwise.weight = randomFloats(c.in * c.kernel * c.kernel, 7);
                depthwise.bias = bias;
                std::vector<float> full(c.out * c.kernel * c.kernel * c.in, 0.0f);
                for (size_t ch = 0; ch < c.in; ++ch)
                    for (size_t tap = 0; tap < c.kernel * c.kernel; ++tap)
                        full[(ch * c.kernel * c.kernel + tap) * c.in + ch] =
                            depthwise.weight[ch * c.kernel * c.kernel + tap];
                ops::depthwiseConv2d(pool, depthwise, x.data(), c.height, c.width, y.data());
                scalar::conv2d(full.data(), bias.data(), c.in, c.out, c.kernel, c.kernel, c.stride, c.pad,
                               x.data(), c.height, c.width, expected.data());
                EXPECT_LE(normalisedError(y, expected), kKernelTolerance);
            }
    });
}

TEST(SpeechKernelsTest, depthwiseConv1dMatchesDirectLoops)
{
    const size_t channels = 10, kernel = 9, length = 23;
    ThreadPool pool(2);
    ops::Depthwise conv;
    conv.channels = channels;
    conv.kernelH = kernel;
    conv.pad = kernel / 2;
    conv.weight = randomFloats(channels * kernel, 8);
    const auto x = randomFloats(length * channels, 9);
    std::vector<float> full(channels * kernel * channels, 0.0f);
    for (size_t ch = 0; ch < channels; ++ch)
        for (size_t k = 0; k < kernel; ++k)
            full[(ch * kernel + k) * channels + ch] = conv.weight[ch * kernel + k];
    std::vector<float> y(length * channels), expected(y.size());
    ops::depthwiseConv1d(pool, conv, x.data(), length, y.data());
    scalar::conv1d(full.data(), nullptr, channels, channels, kernel, 1, kernel / 2, kernel / 2, x.data(),
                   length, expected.data());
    EXPECT_LE(normalisedError(y, expected), kKernelTolerance);
}
