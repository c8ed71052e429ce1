// Every vector kernel against its scalar twin, on every instruction set this
// CPU supports, with a named tolerance on the normalised error.
#include "MlTestSupport.h"

#include "ml/kernels/Kernels.h"
#include "ml/kernels/Linear.h"
#include "ml/kernels/QuantizedVector.h"
#include "ml/kernels/ScalarKernels.h"
#include "ml/kernels/ThreadPool.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

using namespace quelton::ml;
using quelton::ml::test::kActivationTolerance;
using quelton::ml::test::kKernelTolerance;
using quelton::ml::test::kVectorQuantisationTolerance;
using quelton::ml::test::normalisedError;

namespace {

std::mt19937 &random()
{
    static std::mt19937 generator(1234);
    return generator;
}

std::vector<float> randomFloats(size_t count, float spread = 1.0f)
{
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto &value : values)
        value = normal(random());
    return values;
}

// A random matrix in one storage format, owning its bytes.
struct OwnedMatrix
{
    std::vector<std::byte> data, scales, biases;
    WeightMatrix view;
};

std::vector<std::byte> halves(const std::vector<float> &values, DType type)
{
    std::vector<std::byte> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t bits = type == DType::BF16 ? floatToBf16(values[i]) : floatToF16(values[i]);
        std::memcpy(bytes.data() + 2 * i, &bits, 2);
    }
    return bytes;
}

OwnedMatrix makeMatrix(WeightFormat format, DType scaleType, size_t rows, size_t cols)
{
    OwnedMatrix m;
    m.view.format = format;
    m.view.rows = rows;
    m.view.cols = cols;
    const auto values = randomFloats(rows * cols, 0.5f);
    switch (format) {
    case WeightFormat::F32:
        m.data.resize(values.size() * 4);
        std::memcpy(m.data.data(), values.data(), m.data.size());
        break;
    case WeightFormat::F16:
        m.data = halves(values, DType::F16);
        break;
    case WeightFormat::BF16:
        m.data = halves(values, DType::BF16);
        break;
    default: {
        std::uniform_int_distribution<uint32_t> word;
        m.data.resize(m.view.wordsPerRow() * rows * 4);
        for (size_t i = 0; i < m.data.size(); i += 4) {
            const uint32_t value = word(random());
            std::memcpy(m.data.data() + i, &value, 4);
        }
        const size_t groups = rows * (cols / 64);
        auto scales = randomFloats(groups, 0.05f);
        auto biases = randomFloats(groups, 0.3f);
        if (scaleType == DType::F32) {
            m.scales.resize(groups * 4);
            m.biases.resize(groups * 4);
            std::memcpy(m.scales.data(), scales.data(), groups * 4);
            std::memcpy(m.biases.data(), biases.data(), groups * 4);
        } else {
            m.scales = halves(scales, scaleType);
            m.biases = halves(biases, scaleType);
        }
        m.view.scaleType = scaleType;
    }
    }
    m.view.data = m.data.data();
    m.view.scales = m.scales.empty() ? nullptr : m.scales.data();
    m.view.biases = m.biases.empty() ? nullptr : m.biases.data();
    return m;
}

struct MatrixCase
{
    const char *name;
    WeightFormat format;
    DType scaleType;
    size_t rows, cols;
};

const MatrixCase kMatrixCases[] = {
    {"f32 odd width", WeightFormat::F32, DType::Invalid, 9, 77},
    {"f16", WeightFormat::F16, DType::Invalid, 13, 128},
    {"bf16 odd width", WeightFormat::BF16, DType::Invalid, 6, 93},
    {"4-bit f16 scales", WeightFormat::Affine4, DType::F16, 11, 192},
    {"4-bit bf16 scales", WeightFormat::Affine4, DType::BF16, 8, 64},
    {"8-bit bf16 scales", WeightFormat::Affine8, DType::BF16, 7, 320},
    {"8-bit f32 scales", WeightFormat::Affine8, DType::F32, 5, 128},
};

// Runs `body` once per instruction set that this CPU and build support.
void forEachTarget(const std::function<void(const char *)> &body)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        body(hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
}

std::vector<float> prepared(const WeightMatrix &w, const std::vector<float> &x, size_t tokens)
{
    if (!w.isQuantized())
        return x;
    if (tokens == 1) {
        std::vector<float> out(quantizedVectorFloats(w));
        quantizeVector(w, x.data(), out.data());
        return out;
    }
    std::vector<float> out(kernels::preparedFloats(w, tokens));
    kernels::prepareInput(w, x.data(), tokens, out.data());
    return out;
}

} // namespace

TEST(KernelsTest, dispatchFollowsTheSelectedTarget)
{
    forEachTarget([](const char *target) { EXPECT_STREQ(kernels::targetName(), target); });
}

TEST(KernelsTest, matrixProductsMatchScalarTwin)
{
    forEachTarget([](const char *target) {
        for (const auto &c : kMatrixCases) {
            SCOPED_TRACE(std::string(target) + " / " + c.name);
            const auto m = makeMatrix(c.format, c.scaleType, c.rows, c.cols);
            for (size_t tokens : {size_t(1), size_t(3), size_t(70)}) {
                const auto x = randomFloats(tokens * c.cols);
                std::vector<float> expected(tokens * c.rows), actual(tokens * c.rows, NAN);
                scalar::matMul(m.view, x.data(), tokens, expected.data(), c.rows, 0, c.rows);
                const auto input = prepared(m.view, x, tokens);
                if (tokens == 1) {
                    // Two calls over split row ranges, as the thread pool does.
                    kernels::matVec(m.view, input.data(), actual.data(), 0, c.rows / 2);
                    kernels::matVec(m.view, input.data(), actual.data(), c.rows / 2, c.rows);
                    if (m.view.isQuantized()) {
                        // The integer product: its twin sums the same codes exactly.
                        std::vector<float> twin(c.rows);
                        scalar::quantizedMatVec(m.view, input.data(), twin.data(), 0, c.rows);
                        EXPECT_LE(normalisedError(actual, twin), kKernelTolerance) << "integer twin";
                        EXPECT_LE(normalisedError(actual, expected), kVectorQuantisationTolerance);
                        continue;
                    }
                } else {
                    std::vector<float> scratch(kernels::matMulScratchFloats(m.view));
                    kernels::matMul(m.view, input.data(), tokens, actual.data(), c.rows, 0, c.rows - 1,
                                    scratch.data());
                    kernels::matMul(m.view, input.data(), tokens, actual.data(), c.rows, c.rows - 1, c.rows,
                                    scratch.data());
                }
                EXPECT_LE(normalisedError(actual, expected), kKernelTolerance) << tokens << " tokens";
            }
            std::vector<float> row(c.cols), twin(c.cols);
            kernels::dequantizeRow(m.view, c.rows - 1, row.data());
            scalar::dequantizeRow(m.view, c.rows - 1, twin.data());
            EXPECT_LE(normalisedError(row, twin), kKernelTolerance);
        }
    });
}

TEST(KernelsTest, inputQuantisationMatchesPlainTwin)
{
    struct Case
    {
        WeightFormat format;
        size_t cols;
    };
    const Case cases[] = {{WeightFormat::Affine4, 64},
                          {WeightFormat::Affine4, 896},
                          {WeightFormat::Affine8, 64},
                          {WeightFormat::Affine8, 192}};
    forEachTarget([&](const char *target) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(target) + " / " + weightFormatName(c.format) + " / " +
                         std::to_string(c.cols));
            const auto m = makeMatrix(c.format, DType::BF16, 1, c.cols);
            auto x = randomFloats(c.cols, 3.0f);
            x[6] = -x[0]; // equal magnitudes of both signs give opposite codes
            if (c.cols >= 192) {
                std::fill_n(x.begin() + 64, 64, 0.0f); // a silent group
                x[150] = NAN;                          // a group that poisons its products
            }
            const size_t groups = c.cols / 64;
            std::vector<float> expected(quantizedVectorFloats(m.view)), actual(expected.size(), -1.0f);
            quantizeVector(m.view, x.data(), expected.data());
            kernels::quantizeInput(m.view, x.data(), actual.data());
            const auto *expectedCodes = reinterpret_cast<const int16_t *>(expected.data());
            const auto *actualCodes = reinterpret_cast<const int16_t *>(actual.data());
            EXPECT_TRUE(std::equal(actualCodes, actualCodes + c.cols, expectedCodes));
            for (size_t g = 0; g < groups; ++g) {
                const float expectedScale = expected[c.cols / 2 + g], actualScale = actual[c.cols / 2 + g];
                if (std::isnan(expectedScale))
                    EXPECT_TRUE(std::isnan(actualScale)) << "group " << g;
                else
                    EXPECT_EQ(actualScale, expectedScale) << "group " << g;
            }
            const std::span<const float> expectedSums(expected.data() + c.cols / 2 + groups, groups);
            std::vector<float> finiteSums, finiteActual;
            for (size_t g = 0; g < groups; ++g)
                if (std::isfinite(expectedSums[g])) {
                    finiteSums.push_back(expectedSums[g]);
                    finiteActual.push_back(actual[c.cols / 2 + groups + g]);
                }
            EXPECT_LE(normalisedError(finiteActual, finiteSums), kKernelTolerance);
        }
    });
}

TEST(KernelsTest, quantisedVectorProductHandlesZeroAndNonFiniteGroups)
{
    forEachTarget([](const char *target) {
        for (auto format : {WeightFormat::Affine4, WeightFormat::Affine8}) {
            SCOPED_TRACE(std::string(target) + " / " + weightFormatName(format));
            const auto m = makeMatrix(format, DType::BF16, 6, 192);
            auto x = randomFloats(192);
            std::fill_n(x.begin() + 64, 64, 0.0f); // a silent group adds only its zero sum
            std::vector<float> expected(6), actual(6);
            scalar::matVec(m.view, x.data(), expected.data(), 0, 6);
            kernels::matVec(m.view, prepared(m.view, x, 1).data(), actual.data(), 0, 6);
            EXPECT_LE(normalisedError(actual, expected), kVectorQuantisationTolerance);
            for (float bad : {NAN, INFINITY}) {
                x[130] = bad; // non-finite in float too; here every output is NaN
                kernels::matVec(m.view, prepared(m.view, x, 1).data(), actual.data(), 0, 6);
                for (float value : actual)
                    EXPECT_TRUE(std::isnan(value)) << bad;
            }
        }
    });
}

TEST(KernelsTest, elementwiseKernelsMatchScalarTwins)
{
    struct Case
    {
        const char *name;
        double tolerance;
        std::function<void(bool vector, size_t n, const std::vector<float> &a, const std::vector<float> &b,
                           std::vector<float> &out)>
            run;
    };
    const float eps = 1e-5f;
    const Case cases[] = {
        {"dot", kKernelTolerance,
         [](bool v, size_t n, auto &a, auto &b, auto &out) {
             out.assign(1, v ? kernels::dot(a.data(), b.data(), n) : scalar::dot(a.data(), b.data(), n));
         }},
        {"sum", kKernelTolerance,
         [](bool v, size_t n, auto &a, auto &, auto &out) {
             out.assign(1, v ? kernels::sum(a.data(), n) : scalar::sum(a.data(), n));
         }},
        {"addScaled", kKernelTolerance,
         [](bool v, size_t n, auto &a, auto &b, auto &out) {
             out = a;
             v ? kernels::addScaled(out.data(), b.data(), 0.7f, n)
               : scalar::addScaled(out.data(), b.data(), 0.7f, n);
         }},
        {"rmsNorm", kKernelTolerance,
         [eps](bool v, size_t n, auto &a, auto &b, auto &out) {
             out.resize(n);
             v ? kernels::rmsNorm(a.data(), b.data(), eps, out.data(), n)
               : scalar::rmsNorm(a.data(), b.data(), eps, out.data(), n);
         }},
        {"layerNorm", kKernelTolerance,
         [eps](bool v, size_t n, auto &a, auto &b, auto &out) {
             out.resize(n);
             v ? kernels::layerNorm(a.data(), b.data(), a.data(), eps, out.data(), n)
               : scalar::layerNorm(a.data(), b.data(), a.data(), eps, out.data(), n);
         }},
        {"softmax", kActivationTolerance,
         [](bool v, size_t, auto &a, auto &, auto &out) {
             out = a;
             for (auto &value : out)
                 value *= 20; // wide range: exercises the max shift
             v ? kernels::softmax(out.data(), out.size()) : scalar::softmax(out.data(), out.size());
         }},
        {"siluMul", kActivationTolerance,
         [](bool v, size_t n, auto &a, auto &b, auto &out) {
             out = a;
             for (auto &value : out)
                 value *= 40; // reaches the saturated ends
             v ? kernels::siluMul(out.data(), b.data(), n) : scalar::siluMul(out.data(), b.data(), n);
         }},
        {"gelu", kActivationTolerance,
         [](bool v, size_t, auto &a, auto &, auto &out) {
             out = a;
             for (auto &value : out)
                 value *= 6;
             v ? kernels::gelu(out.data(), out.size()) : scalar::gelu(out.data(), out.size());
         }},
        {"rope", kKernelTolerance,
         [](bool v, size_t n, auto &a, auto &b, auto &out) {
             const size_t half = n / 2;
             std::vector<float> cosines(half), sines(half);
             for (size_t i = 0; i < half; ++i) {
                 cosines[i] = std::cos(b[i] * 3);
                 sines[i] = std::sin(b[i] * 3);
             }
             out = a;
             v ? kernels::rope(out.data(), cosines.data(), sines.data(), half)
               : scalar::rope(out.data(), cosines.data(), sines.data(), half);
         }},
    };
    forEachTarget([&](const char *target) {
        for (const auto &c : cases)
            for (size_t n : {size_t(2), size_t(7), size_t(64), size_t(1001)}) {
                SCOPED_TRACE(std::string(target) + " / " + c.name + " / n=" + std::to_string(n));
                const auto a = randomFloats(n), b = randomFloats(n);
                std::vector<float> expected, actual;
                c.run(false, n, a, b, expected);
                c.run(true, n, a, b, actual);
                EXPECT_LE(normalisedError(actual, expected), c.tolerance);
            }
    });
}

TEST(KernelsTest, attentionRowKernelsMatchScalarTwins)
{
    struct Shape
    {
        size_t dim, count, stride;
    };
    // A real head over a long cache, odd sizes with row padding, and tails shorter than a vector.
    const Shape shapes[] = {{64, 577, 128}, {7, 3, 9}, {1, 1, 1}, {100, 33, 100}, {21, 6, 40}, {64, 0, 64}};
    forEachTarget([&](const char *target) {
        for (const auto &s : shapes) {
            SCOPED_TRACE(std::string(target) + " / " + std::to_string(s.dim) + " × " +
                         std::to_string(s.count));
            const auto rows = randomFloats(std::max<size_t>(1, s.count * s.stride));
            const auto q = randomFloats(s.dim);
            const auto weights = randomFloats(std::max<size_t>(1, s.count));
            std::vector<float> expected(s.count), actual(s.count, NAN);
            scalar::rowDots(q.data(), rows.data(), s.stride, s.count, s.dim, 0.125f, expected.data());
            kernels::rowDots(q.data(), rows.data(), s.stride, s.count, s.dim, 0.125f, actual.data());
            EXPECT_LE(normalisedError(actual, expected), kKernelTolerance);
            expected.assign(s.dim, 0.0f);
            actual.assign(s.dim, NAN);
            scalar::weightedRowSum(weights.data(), rows.data(), s.stride, s.count, s.dim, expected.data());
            kernels::weightedRowSum(weights.data(), rows.data(), s.stride, s.count, s.dim, actual.data());
            if (s.count == 0)
                EXPECT_EQ(actual, expected); // no rows: zeros
            else
                EXPECT_LE(normalisedError(actual, expected), kKernelTolerance);
        }
    });
}

TEST(KernelsTest, comparisonFailsOnNaN)
{
    const std::vector<float> good{1, 2, 3}, bad{1, NAN, 3};
    EXPECT_FALSE(normalisedError(bad, good) <= kKernelTolerance);
    EXPECT_FALSE(normalisedError(good, bad) <= kKernelTolerance);
}

TEST(ThreadPoolTest, parallelForCoversEveryIndexOnce)
{
    for (size_t threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        for (size_t count : {0, 1, 5, 64, 1000})
            for (size_t grain : {1, 4, 64}) {
                std::vector<std::atomic<int>> hits(count);
                pool.parallelFor(count, grain, [&](size_t begin, size_t end, size_t) {
                    for (size_t i = begin; i < end; ++i)
                        hits[i]++;
                });
                for (size_t i = 0; i < count; ++i)
                    ASSERT_EQ(hits[i].load(), 1) << threads << " threads, count " << count << ", index " << i;
            }
    }
}

TEST(ThreadPoolTest, parallelLinearMatchesScalarTwin)
{
    ThreadPool pool(5);
    Workspace workspace;
    const auto a = makeMatrix(WeightFormat::Affine4, DType::BF16, 37, 128);
    const auto b = makeMatrix(WeightFormat::Affine8, DType::F16, 21, 128);
    const auto c = makeMatrix(WeightFormat::BF16, DType::Invalid, 10, 128);
    std::vector<float> bias = randomFloats(21);
    // 1: integer product; 9: vector tiles; 40: sgemm on dequantised rows.
    for (size_t tokens : {1, 9, 40}) {
        const auto x = randomFloats(tokens * 128);
        std::vector<float> ya(tokens * 37), yb(tokens * 21), yc(tokens * 10);
        const LinearJob jobs[] = {
            {&a.view, nullptr, ya.data()}, {&b.view, bias.data(), yb.data()}, {&c.view, nullptr, yc.data()}};
        linear(pool, workspace, jobs, x.data(), tokens);
        std::vector<float> ea(ya.size()), eb(yb.size()), ec(yc.size());
        scalar::matMul(a.view, x.data(), tokens, ea.data(), 37, 0, 37);
        scalar::matMul(b.view, x.data(), tokens, eb.data(), 21, 0, 21);
        scalar::matMul(c.view, x.data(), tokens, ec.data(), 10, 0, 10);
        for (size_t t = 0; t < tokens; ++t)
            scalar::add(eb.data() + t * 21, bias.data(), 21);
        // One token takes the integer product of the quantised layers.
        const double quantised = tokens == 1 ? kVectorQuantisationTolerance : kKernelTolerance;
        EXPECT_LE(normalisedError(ya, ea), quantised);
        EXPECT_LE(normalisedError(yb, eb), quantised);
        EXPECT_LE(normalisedError(yc, ec), kKernelTolerance);
    }
}
