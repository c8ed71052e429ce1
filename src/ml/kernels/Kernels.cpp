// Vector kernels, compiled once per instruction set by Highway's foreach_target
// and dispatched at run time. Each has a plain twin in ScalarKernels.cpp.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/Kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "ml/kernels/Kernels.h"
#include "ml/kernels/QuantizedVector.h"
#include "ml/kernels/ScalarKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace quelton::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
// Codes are unpacked in vectors of at most 8 lanes: on the AVX-512 machines at
// hand, 512-bit shifts and conversions made the 4-bit product slower.
using DQ = hn::CappedTag<float, 8>;
using DQU = hn::RebindToUnsigned<DQ>;
using DQI = hn::RebindToSigned<DQ>;

// ---------------------------------------------------------------- helpers

HWY_INLINE float sumLanes(DF d, hn::Vec<DF> v)
{
    return hn::GetLane(hn::SumOfLanes(d, v));
}
HWY_INLINE float sumLanesQ(DQ d, hn::Vec<DQ> v)
{
    return hn::GetLane(hn::SumOfLanes(d, v));
}

// Converts `count` 16-bit floats of `type` (or f32) starting at element `first` to f32.
void convertHalves(const std::byte *base, DType type, size_t first, size_t count, float *out)
{
    if (type == DType::F32) {
        std::memcpy(out, base + 4 * first, 4 * count);
        return;
    }
    const DF df;
    const size_t n = hn::Lanes(df);
    size_t i = 0;
    if (type == DType::BF16) {
        const hn::Rebind<hwy::bfloat16_t, DF> dh;
        const auto *src = reinterpret_cast<const hwy::bfloat16_t *>(base) + first;
        for (; i + n <= count; i += n)
            hn::StoreU(hn::PromoteTo(df, hn::LoadU(dh, src + i)), df, out + i);
    } else {
        const hn::Rebind<hwy::float16_t, DF> dh;
        const auto *src = reinterpret_cast<const hwy::float16_t *>(base) + first;
        for (; i + n <= count; i += n)
            hn::StoreU(hn::PromoteTo(df, hn::LoadU(dh, src + i)), df, out + i);
    }
    for (; i < count; ++i)
        out[i] = loadHalf(base, first + i, type);
}

// Codes are read in vectors of Lanes(DQ) words ("blocks"). The prepared input
// holds, per token, the cols inputs with every full block's inputs ordered as
// [code position m][word j] (the order the shifts produce them), the words
// after the last full block in natural order, and then one sum per word of the
// inputs its codes multiply (for the bias term).
struct QuantLayout
{
    size_t lanes, perWord, words, fullBlocks, blockValues, tailWord;
    explicit QuantLayout(const WeightMatrix &w)
        : lanes(hn::Lanes(DQ())), perWord(size_t(32 / w.bits())), words(w.wordsPerRow()),
          fullBlocks(words / lanes), blockValues(lanes * perWord), tailWord(fullBlocks * lanes)
    {}
};

// Scales and biases of a few rows as f32, and of one row per slot expanded to
// one value per word; reused across calls on one thread.
struct RowParameters
{
    std::vector<float> scales, biases;         // rows × groups
    std::vector<float> wordScales, wordBiases; // slots × (words + padding)
    size_t stride = 0;

    void load(const WeightMatrix &w, size_t row, size_t rowCount)
    {
        const size_t groups = w.groupsPerRow();
        scales.resize(groups * rowCount);
        biases.resize(groups * rowCount);
        convertHalves(w.scales, w.scaleType, row * groups, groups * rowCount, scales.data());
        convertHalves(w.biases, w.scaleType, row * groups, groups * rowCount, biases.data());
    }
    // Expands loaded row `index` into `slot`.
    void expand(const WeightMatrix &w, size_t index, size_t slot, size_t slots)
    {
        const DQ df;
        const size_t lanes = hn::Lanes(df);
        const size_t groups = w.groupsPerRow();
        const size_t wordsPerGroup = w.wordsPerRow() / groups;
        stride = w.wordsPerRow() + lanes;
        if (wordScales.size() < slots * stride) {
            wordScales.resize(slots * stride);
            wordBiases.resize(slots * stride);
        }
        float *s = wordScales.data() + slot * stride;
        float *b = wordBiases.data() + slot * stride;
        for (size_t g = 0; g < groups; ++g) {
            const auto sv = hn::Set(df, scales[index * groups + g]);
            const auto bv = hn::Set(df, biases[index * groups + g]);
            // Ascending stores: a vector wider than a group spills into the next
            // group's slots, which its own store then overwrites.
            for (size_t k = 0; k < wordsPerGroup; k += lanes) {
                hn::StoreU(sv, df, s + g * wordsPerGroup + k);
                hn::StoreU(bv, df, b + g * wordsPerGroup + k);
            }
        }
    }
    const float *wordScale(size_t slot) const { return wordScales.data() + slot * stride; }
    const float *wordBias(size_t slot) const { return wordBiases.data() + slot * stride; }
};
thread_local RowParameters tlsParameters;

// Code m of every word, times codeWeight(m): the top code is shifted down, the
// others are only masked (one operation fewer), so they come out multiplied by
// 2^(bits·m). The prepared input is divided by the same power of two, which
// is exact, so the products are unchanged.
template <int kBits> constexpr float codeWeight(size_t m)
{
    return (m + 1) * kBits == 32 ? 1.0f : float(uint32_t(1) << (kBits * m));
}

template <int kBits, size_t kM> HWY_INLINE hn::Vec<DQ> code(hn::Vec<DQU> words)
{
    const DQ df;
    const DQU du;
    const DQI di;
    if constexpr (int(kM + 1) * kBits == 32)
        return hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<int(kM) * kBits>(words)));
    else
        return hn::ConvertTo(
            df, hn::BitCast(di, hn::And(words, hn::Set(du, ((1u << kBits) - 1u) << (kBits * kM)))));
}

uint32_t loadWord(const std::byte *data, size_t index)
{
    uint32_t word;
    std::memcpy(&word, data + 4 * index, 4);
    return word;
}

// ---------------------------------------------------------------- preparation

size_t PreparedFloatsImpl(const WeightMatrix &w, size_t tokens)
{
    if (!w.isQuantized())
        return 0;
    return tokens * (w.cols + w.wordsPerRow());
}

void PrepareInputImpl(const WeightMatrix &w, const float *x, size_t tokens, float *out)
{
    if (!w.isQuantized())
        return;
    const QuantLayout layout(w);
    float inverseWeights[8];
    for (size_t m = 0; m < layout.perWord; ++m)
        inverseWeights[m] = 1.0f / (w.bits() == 4 ? codeWeight<4>(m) : codeWeight<8>(m));
    for (size_t t = 0; t < tokens; ++t) {
        const float *in = x + t * w.cols;
        float *permuted = out + t * (w.cols + layout.words);
        for (size_t block = 0; block < layout.fullBlocks; ++block)
            for (size_t m = 0; m < layout.perWord; ++m)
                for (size_t j = 0; j < layout.lanes; ++j)
                    permuted[block * layout.blockValues + m * layout.lanes + j] =
                        in[(block * layout.lanes + j) * layout.perWord + m] * inverseWeights[m];
        const size_t tailValue = layout.tailWord * layout.perWord;
        std::memcpy(permuted + tailValue, in + tailValue, (w.cols - tailValue) * sizeof(float));
        float *sums = permuted + w.cols;
        for (size_t word = 0; word < layout.words; ++word) {
            float sum = 0;
            for (size_t m = 0; m < layout.perWord; ++m)
                sum += in[word * layout.perWord + m];
            sums[word] = sum;
        }
    }
}

// ---------------------------------------------------------------- input quantisation

// The same codes and scales as quantizeVector() (QuantizedVector.h), whose plain
// loops take several cycles per value; the group sums are added in float
// vectors instead of one double chain.
void QuantizeInputImpl(const WeightMatrix &w, const float *x, float *out)
{
    if (!w.isQuantized())
        return;
    using DC = hn::CappedTag<float, 16>;
    const DC d;
    const hn::Rebind<int32_t, DC> di;
    const hn::Rebind<int16_t, DC> d16;
    const size_t n = hn::Lanes(d);
    constexpr size_t kLanesPerChunk = 16;
    constexpr float kCodeLimit = 32767.0f;
    const size_t groups = w.groupsPerRow();
    const size_t perLane = size_t(16 / w.bits());
    auto *codes = reinterpret_cast<int16_t *>(out);
    float *scales = out + w.cols / 2;
    float *sums = scales + groups;
    for (size_t g = 0; g < groups; ++g) {
        const float *group = x + g * WeightMatrix::kGroupSize;
        int16_t *groupCodes = codes + g * WeightMatrix::kGroupSize;
        auto largest = hn::Zero(d), total = hn::Zero(d);
        for (size_t i = 0; i < WeightMatrix::kGroupSize; i += n) {
            const auto v = hn::LoadU(d, group + i);
            largest = hn::Max(largest, hn::Abs(v));
            total = hn::Add(total, v);
        }
        const float maximum = hn::GetLane(hn::MaxOfLanes(d, largest));
        const float sum = hn::GetLane(hn::SumOfLanes(d, total));
        const bool finite = std::isfinite(sum) && std::isfinite(maximum);
        sums[g] = sum;
        scales[g] = finite ? maximum / kCodeLimit : NAN;
        if (!finite) {
            std::fill_n(groupCodes, WeightMatrix::kGroupSize, int16_t(0));
            continue;
        }
        const auto inverse = hn::Set(d, maximum > 0 ? kCodeLimit / maximum : 0.0f);
        const auto half = hn::Set(d, 0.5f);
        // Rounds half away from zero; |code| <= 32767 by the choice of inverse.
        auto store = [&](hn::Vec<DC> v, int16_t *to) {
            const auto scaled = hn::Mul(v, inverse);
            hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, hn::Add(scaled, hn::CopySign(half, scaled)))), d16,
                       to);
        };
        // Codes in chunk order: per chunk of 16 lanes, code position m, then lane j.
        const size_t chunks = WeightMatrix::kGroupSize / (kLanesPerChunk * perLane);
        for (size_t chunk = 0; chunk < chunks; ++chunk)
            for (size_t j = 0; j < kLanesPerChunk; j += n) {
                const float *from = group + (chunk * kLanesPerChunk + j) * perLane;
                int16_t *to = groupCodes + chunk * kLanesPerChunk * perLane + j;
                if (perLane == 4) {
                    hn::Vec<DC> v0, v1, v2, v3;
                    hn::LoadInterleaved4(d, from, v0, v1, v2, v3);
                    store(v0, to);
                    store(v1, to + kLanesPerChunk);
                    store(v2, to + 2 * kLanesPerChunk);
                    store(v3, to + 3 * kLanesPerChunk);
                } else {
                    hn::Vec<DC> v0, v1;
                    hn::LoadInterleaved2(d, from, v0, v1);
                    store(v0, to);
                    store(v1, to + kLanesPerChunk);
                }
            }
    }
}

// ---------------------------------------------------------------- matVec

// Quantised rows against the input quantised to int16 (QuantizedVector.h):
// codes are unpacked in 16-bit lanes by shift and mask, multiplied with the
// input codes and summed in pairs into int32 lanes (one instruction on x86);
// every group's integer sum is then scaled once in f32. Vectors are capped at
// 256 bits: on the AVX-512 machines at hand wider integer operations gained nothing.
using D16 = hn::CappedTag<int16_t, 16>;
using DU16 = hn::RebindToUnsigned<D16>;
using D32 = hn::Repartition<int32_t, D16>;
using DF32 = hn::Repartition<float, D16>;

#if HWY_TARGET == HWY_SCALAR
template <int kBits>
void quantizedMatVec(const WeightMatrix &w, const float *prepared, float *y, size_t rowBegin, size_t rowEnd)
{
    scalar::quantizedMatVec(w, prepared, y, rowBegin, rowEnd);
}
#else

// Code m of every 16-bit lane as a non-negative int16.
template <int kBits, size_t kM> HWY_INLINE hn::Vec<D16> code16(hn::Vec<DU16> words)
{
    const D16 d;
    const DU16 du;
    constexpr int kShift = int(kM) * kBits;
    if constexpr (kShift + kBits == 16)
        return hn::BitCast(d, hn::ShiftRight<kShift>(words));
    else if constexpr (kShift == 0)
        return hn::BitCast(d, hn::And(words, hn::Set(du, uint16_t((1u << kBits) - 1u))));
    else
        return hn::BitCast(d,
                           hn::And(hn::ShiftRight<kShift>(words), hn::Set(du, uint16_t((1u << kBits) - 1u))));
}

constexpr size_t kPrefetchBytes = 2048;

// sum += pairwise products of a and b, summed into 32-bit lanes. Processors
// with the vector neural-network instructions (AVX3_DL) do it in one
// instruction, which the Highway release at hand does not offer as an op; the
// result is the same exact integer sum either way.
HWY_INLINE hn::Vec<D32> multiplyAddPairs(hn::Vec<D32> sum, hn::Vec<D16> a, hn::Vec<D16> b, hn::Vec<D32> &odd)
{
#if HWY_TARGET == HWY_AVX3_DL
    (void)odd;
    __m256i raw = sum.raw;
    asm("%{evex%} vpdpwssd %2, %1, %0" : "+v"(raw) : "v"(a.raw), "v"(b.raw));
    return hn::Vec<D32>{raw};
#else
    return hn::ReorderWidenMulAccumulate(D32(), a, b, sum, odd);
#endif
}

// kRows rows at once share every load of the input codes.
template <int kBits, size_t kRows, size_t... kM>
void quantizedRows(const WeightMatrix &w, const QuantizedVector &input, float *y, size_t row,
                   size_t loadedFirst, std::index_sequence<kM...>)
{
    const D16 d16;
    const DU16 du16;
    const D32 d32;
    const DF32 df;
    const size_t lanes = hn::Lanes(d16);
    constexpr size_t kCodesPerChunk = 16 * (16 / kBits);
    constexpr size_t kChunksPerGroup = WeightMatrix::kGroupSize / kCodesPerChunk;
    const size_t groups = w.groupsPerRow();
    const auto &parameters = tlsParameters;
    const size_t wordsPerRow16 = w.cols * kBits / 16;
    const uint16_t *words[kRows];
    const float *scales[kRows];
    hn::Vec<DF32> total[kRows];
    for (size_t r = 0; r < kRows; ++r) {
        words[r] = reinterpret_cast<const uint16_t *>(w.data) + (row + r) * wordsPerRow16;
        scales[r] = parameters.scales.data() + (row + r - loadedFirst) * groups;
        total[r] = hn::Zero(df);
    }
    // The loop does enough work per byte that the hardware prefetcher alone
    // falls behind. Each row fetches ahead in its own stream, or for long rows
    // the same place in the rows that follow this set: the rows of a set sit
    // back to back, so a short lead would fetch what a neighbour already reads.
    const size_t prefetchAhead = std::max(kPrefetchBytes, kRows * wordsPerRow16 * sizeof(uint16_t));
    for (size_t g = 0; g < groups; ++g) {
        hn::Vec<D32> even[kRows], odd[kRows];
        for (size_t r = 0; r < kRows; ++r) {
            even[r] = odd[r] = hn::Zero(d32);
            hwy::Prefetch(reinterpret_cast<const std::byte *>(words[r] + g * 64 * kBits / 16) +
                          prefetchAhead);
        }
        for (size_t chunk = 0; chunk < kChunksPerGroup; ++chunk) {
            const size_t chunkIndex = g * kChunksPerGroup + chunk;
            const int16_t *xc = input.codes + chunkIndex * kCodesPerChunk;
            for (size_t half = 0; half < 16; half += lanes) {
                hn::Vec<DU16> packed[kRows];
                for (size_t r = 0; r < kRows; ++r)
                    packed[r] = hn::LoadU(du16, words[r] + chunkIndex * 16 + half);
                auto step = [&](auto mConstant) {
                    constexpr size_t m = decltype(mConstant)::value;
                    const auto xv = hn::LoadU(d16, xc + m * 16 + half);
                    for (size_t r = 0; r < kRows; ++r)
                        even[r] = multiplyAddPairs(even[r], code16<kBits, m>(packed[r]), xv, odd[r]);
                };
                (step(std::integral_constant<size_t, kM>{}), ...);
            }
        }
        const float inputScale = input.scales[g];
        for (size_t r = 0; r < kRows; ++r) {
            const auto sums = hn::ConvertTo(df, hn::RearrangeToOddPlusEven(even[r], odd[r]));
            total[r] = hn::MulAdd(sums, hn::Set(df, scales[r][g] * inputScale), total[r]);
        }
    }
    for (size_t r = 0; r < kRows; ++r) {
        const float *biases = parameters.biases.data() + (row + r - loadedFirst) * groups;
        float bias = 0;
        for (size_t g = 0; g < groups; ++g)
            bias += biases[g] * input.sums[g];
        y[row + r] = hn::GetLane(hn::SumOfLanes(df, total[r])) + bias;
    }
}

void prefetchParameters(const WeightMatrix &w, size_t rowBegin, size_t rowEnd)
{
    const size_t size = dtypeSize(w.scaleType);
    const size_t begin = rowBegin * w.groupsPerRow() * size, end = rowEnd * w.groupsPerRow() * size;
    for (size_t offset = begin; offset < end; offset += 64) {
        hwy::Prefetch(w.scales + offset);
        hwy::Prefetch(w.biases + offset);
    }
}

template <int kBits>
void quantizedMatVec(const WeightMatrix &w, const float *prepared, float *y, size_t rowBegin, size_t rowEnd)
{
    constexpr size_t kChunkRows = 32; // rows whose scales are converted together
    const QuantizedVector input = quantizedVector(w, prepared);
    auto codes = std::make_index_sequence<16 / kBits>{};
    for (size_t chunk = rowBegin; chunk < rowEnd; chunk += kChunkRows) {
        const size_t chunkEnd = std::min(rowEnd, chunk + kChunkRows);
        tlsParameters.load(w, chunk, chunkEnd - chunk);
        // The next chunk's scales and biases are short runs the hardware
        // prefetcher does not pick up in time.
        prefetchParameters(w, chunkEnd, std::min(rowEnd, chunkEnd + kChunkRows));
        size_t row = chunk;
        for (; row + 2 <= chunkEnd; row += 2)
            quantizedRows<kBits, 2>(w, input, y, row, chunk, codes);
        for (; row < chunkEnd; ++row)
            quantizedRows<kBits, 1>(w, input, y, row, chunk, codes);
    }
}
#endif

template <typename Half> HWY_INLINE hn::Vec<DF> loadWeights(const Half *p)
{
    const DF df;
    if constexpr (std::is_same_v<Half, float>) {
        return hn::LoadU(df, p);
    } else {
        const hn::Rebind<Half, DF> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, p));
    }
}

template <typename T>
void floatMatVec(const WeightMatrix &w, const float *x, float *y, size_t rowBegin, size_t rowEnd)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    const size_t cols = w.cols;
    const auto *base = reinterpret_cast<const T *>(w.data);
    for (size_t r = rowBegin; r < rowEnd; ++r) {
        const T *row = base + r * cols;
        auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
        size_t c = 0;
        for (; c + 4 * n <= cols; c += 4 * n) {
            a0 = hn::MulAdd(loadWeights(row + c), hn::LoadU(df, x + c), a0);
            a1 = hn::MulAdd(loadWeights(row + c + n), hn::LoadU(df, x + c + n), a1);
            a2 = hn::MulAdd(loadWeights(row + c + 2 * n), hn::LoadU(df, x + c + 2 * n), a2);
            a3 = hn::MulAdd(loadWeights(row + c + 3 * n), hn::LoadU(df, x + c + 3 * n), a3);
        }
        for (; c + n <= cols; c += n)
            a0 = hn::MulAdd(loadWeights(row + c), hn::LoadU(df, x + c), a0);
        float sum = sumLanes(df, hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)));
        for (; c < cols; ++c) {
            if constexpr (std::is_same_v<T, float>)
                sum += row[c] * x[c];
            else if constexpr (std::is_same_v<T, hwy::bfloat16_t>)
                sum += loadHalf(row, c, DType::BF16) * x[c];
            else
                sum += loadHalf(row, c, DType::F16) * x[c];
        }
        y[r] = sum;
    }
}

void MatVecImpl(const WeightMatrix &w, const float *input, float *y, size_t rowBegin, size_t rowEnd)
{
    switch (w.format) {
    case WeightFormat::F32:
        return floatMatVec<float>(w, input, y, rowBegin, rowEnd);
    case WeightFormat::F16:
        return floatMatVec<hwy::float16_t>(w, input, y, rowBegin, rowEnd);
    case WeightFormat::BF16:
        return floatMatVec<hwy::bfloat16_t>(w, input, y, rowBegin, rowEnd);
    case WeightFormat::Affine4:
        return quantizedMatVec<4>(w, input, y, rowBegin, rowEnd);
    case WeightFormat::Affine8:
        return quantizedMatVec<8>(w, input, y, rowBegin, rowEnd);
    case WeightFormat::Invalid:
        break;
    }
}

// ---------------------------------------------------------------- matMul

constexpr size_t kTileRows = 4;
constexpr size_t kTileTokens = 4;
constexpr size_t kTokenChunk = 64; // tokens whose inputs stay in L2 while rows stream past

// Row `row` of W as f32 in the order of the prepared input, from the expanded
// parameters in slot 0.
template <int kBits, size_t... kM>
void dequantizePermuted(const WeightMatrix &w, const QuantLayout &layout, size_t row, float *out,
                        std::index_sequence<kM...>)
{
    const DQ df;
    const DQU du;
    const auto &parameters = tlsParameters;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(w.data) + row * layout.words;
    for (size_t block = 0; block < layout.fullBlocks; ++block) {
        const auto codes = hn::LoadU(du, words + block * layout.lanes);
        const auto s = hn::LoadU(df, parameters.wordScale(0) + block * layout.lanes);
        const auto b = hn::LoadU(df, parameters.wordBias(0) + block * layout.lanes);
        float *o = out + block * layout.blockValues;
        // Values times codeWeight(m), to pair with the prepared input.
        ((hn::StoreU(hn::MulAdd(code<kBits, kM>(codes), s, hn::Mul(b, hn::Set(df, codeWeight<kBits>(kM)))),
                     df, o + kM * layout.lanes)),
         ...);
    }
    constexpr uint32_t mask = (1u << kBits) - 1u;
    for (size_t word = layout.tailWord; word < layout.words; ++word)
        for (size_t m = 0; m < layout.perWord; ++m)
            out[word * layout.perWord + m] =
                parameters.wordScale(0)[word] *
                    float((loadWord(w.data, row * layout.words + word) >> (kBits * m)) & mask) +
                parameters.wordBias(0)[word];
}

// Points rows[i] at row `row + i` of W as f32 (converted into scratch when needed).
void rowsAsFloat(const WeightMatrix &w, size_t row, size_t count, float *scratch, const float **rows)
{
    const size_t cols = w.cols;
    switch (w.format) {
    case WeightFormat::F32:
        for (size_t i = 0; i < count; ++i)
            rows[i] = reinterpret_cast<const float *>(w.data) + (row + i) * cols;
        return;
    case WeightFormat::F16:
    case WeightFormat::BF16:
        convertHalves(w.data, w.format == WeightFormat::F16 ? DType::F16 : DType::BF16, row * cols,
                      count * cols, scratch);
        break;
    case WeightFormat::Affine4:
    case WeightFormat::Affine8: {
        const QuantLayout layout(w);
        auto &parameters = tlsParameters;
        parameters.load(w, row, count);
        for (size_t i = 0; i < count; ++i) {
            parameters.expand(w, i, 0, 1);
            if (w.format == WeightFormat::Affine4)
                dequantizePermuted<4>(w, layout, row + i, scratch + i * cols, std::make_index_sequence<8>{});
            else
                dequantizePermuted<8>(w, layout, row + i, scratch + i * cols, std::make_index_sequence<4>{});
        }
        break;
    }
    case WeightFormat::Invalid:
        return;
    }
    for (size_t i = 0; i < count; ++i)
        rows[i] = scratch + i * cols;
}

// 4 rows × 4 tokens of dot products over `cols`.
void tile(const float *const *rows, const float *const *xs, size_t cols, float out[kTileTokens][kTileRows])
{
    const DF df;
    const size_t n = hn::Lanes(df);
    hn::Vec<DF> acc[kTileTokens][kTileRows];
    for (auto &line : acc)
        for (auto &v : line)
            v = hn::Zero(df);
    size_t c = 0;
    for (; c + n <= cols; c += n) {
        const auto w0 = hn::LoadU(df, rows[0] + c);
        const auto w1 = hn::LoadU(df, rows[1] + c);
        const auto w2 = hn::LoadU(df, rows[2] + c);
        const auto w3 = hn::LoadU(df, rows[3] + c);
        for (size_t t = 0; t < kTileTokens; ++t) {
            const auto xv = hn::LoadU(df, xs[t] + c);
            acc[t][0] = hn::MulAdd(w0, xv, acc[t][0]);
            acc[t][1] = hn::MulAdd(w1, xv, acc[t][1]);
            acc[t][2] = hn::MulAdd(w2, xv, acc[t][2]);
            acc[t][3] = hn::MulAdd(w3, xv, acc[t][3]);
        }
    }
    for (size_t t = 0; t < kTileTokens; ++t)
        for (size_t r = 0; r < kTileRows; ++r) {
            float sum = sumLanes(df, acc[t][r]);
            for (size_t k = c; k < cols; ++k)
                sum += rows[r][k] * xs[t][k];
            out[t][r] = sum;
        }
}

size_t MatMulScratchFloatsImpl(const WeightMatrix &w)
{
    return kTileRows * w.cols;
}

void MatMulImpl(const WeightMatrix &w, const float *input, size_t tokens, float *y, size_t ldy,
                size_t rowBegin, size_t rowEnd, float *scratch)
{
    const size_t stride = w.isQuantized() ? w.cols + w.wordsPerRow() : w.cols;
    for (size_t chunk = 0; chunk < tokens; chunk += kTokenChunk) {
        const size_t chunkEnd = std::min(tokens, chunk + kTokenChunk);
        for (size_t row = rowBegin; row < rowEnd; row += kTileRows) {
            const size_t rowCount = std::min(kTileRows, rowEnd - row);
            const float *rows[kTileRows];
            rowsAsFloat(w, row, rowCount, scratch, rows);
            for (size_t i = rowCount; i < kTileRows; ++i)
                rows[i] = rows[0]; // padding lanes: computed, never stored
            for (size_t t = chunk; t < chunkEnd; t += kTileTokens) {
                const size_t tokenCount = std::min(kTileTokens, chunkEnd - t);
                const float *xs[kTileTokens];
                for (size_t i = 0; i < kTileTokens; ++i)
                    xs[i] = input + (t + std::min(i, tokenCount - 1)) * stride;
                float out[kTileTokens][kTileRows];
                tile(rows, xs, w.cols, out);
                for (size_t i = 0; i < tokenCount; ++i)
                    for (size_t r = 0; r < rowCount; ++r)
                        y[(t + i) * ldy + row + r] = out[i][r];
            }
        }
    }
}

void RowsInInputOrderImpl(const WeightMatrix &w, size_t row, size_t count, float *out)
{
    if (w.format == WeightFormat::F32) {
        std::memcpy(out, w.data + row * w.cols * sizeof(float), count * w.cols * sizeof(float));
        return;
    }
    const float *rows[kTileRows];
    for (size_t first = 0; first < count; first += kTileRows)
        rowsAsFloat(w, row + first, std::min(kTileRows, count - first), out + first * w.cols, rows);
}

void DequantizeRowImpl(const WeightMatrix &w, size_t row, float *out)
{
    if (!w.isQuantized()) {
        const float *rows[1];
        rowsAsFloat(w, row, 1, out, rows);
        if (rows[0] != out)
            std::memcpy(out, rows[0], w.cols * sizeof(float));
        return;
    }
    const size_t perWord = size_t(32 / w.bits());
    const uint32_t mask = (1u << w.bits()) - 1u;
    auto &parameters = tlsParameters;
    parameters.load(w, row, 1);
    for (size_t c = 0; c < w.cols; ++c) {
        const size_t g = c / WeightMatrix::kGroupSize;
        const uint32_t word = loadWord(w.data, row * w.wordsPerRow() + c / perWord);
        const uint32_t q = (word >> (size_t(w.bits()) * (c % perWord))) & mask;
        out[c] = parameters.scales[g] * float(q) + parameters.biases[g];
    }
}

float SumImpl(const float *x, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
    size_t i = 0;
    for (; i + 4 * n <= count; i += 4 * n) {
        a0 = hn::Add(a0, hn::LoadU(df, x + i));
        a1 = hn::Add(a1, hn::LoadU(df, x + i + n));
        a2 = hn::Add(a2, hn::LoadU(df, x + i + 2 * n));
        a3 = hn::Add(a3, hn::LoadU(df, x + i + 3 * n));
    }
    for (; i + n <= count; i += n)
        a0 = hn::Add(a0, hn::LoadU(df, x + i));
    float sum = sumLanes(df, hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)));
    for (; i < count; ++i)
        sum += x[i];
    return sum;
}

// ---------------------------------------------------------------- element-wise

float DotImpl(const float *a, const float *b, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    auto a0 = hn::Zero(df), a1 = hn::Zero(df);
    size_t i = 0;
    for (; i + 2 * n <= count; i += 2 * n) {
        a0 = hn::MulAdd(hn::LoadU(df, a + i), hn::LoadU(df, b + i), a0);
        a1 = hn::MulAdd(hn::LoadU(df, a + i + n), hn::LoadU(df, b + i + n), a1);
    }
    for (; i + n <= count; i += n)
        a0 = hn::MulAdd(hn::LoadU(df, a + i), hn::LoadU(df, b + i), a0);
    float sum = sumLanes(df, hn::Add(a0, a1));
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

void AddScaledImpl(float *y, const float *x, float a, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    const auto va = hn::Set(df, a);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreU(hn::MulAdd(va, hn::LoadU(df, x + i), hn::LoadU(df, y + i)), df, y + i);
    for (; i < count; ++i)
        y[i] += a * x[i];
}

void AddImpl(float *y, const float *x, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreU(hn::Add(hn::LoadU(df, x + i), hn::LoadU(df, y + i)), df, y + i);
    for (; i < count; ++i)
        y[i] += x[i];
}

void ScaleImpl(float *y, float a, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    const auto va = hn::Set(df, a);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreU(hn::Mul(va, hn::LoadU(df, y + i)), df, y + i);
    for (; i < count; ++i)
        y[i] *= a;
}

void RmsNormImpl(const float *x, const float *weight, float eps, float *out, size_t count)
{
    const float inverse = 1.0f / std::sqrt(DotImpl(x, x, count) / float(count) + eps);
    const DF df;
    const size_t n = hn::Lanes(df);
    const auto vi = hn::Set(df, inverse);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreU(hn::Mul(hn::Mul(hn::LoadU(df, x + i), vi), hn::LoadU(df, weight + i)), df, out + i);
    for (; i < count; ++i)
        out[i] = x[i] * inverse * weight[i];
}

void LayerNormImpl(const float *x, const float *gamma, const float *beta, float eps, float *out, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    auto acc = hn::Zero(df);
    size_t i = 0;
    for (; i + n <= count; i += n)
        acc = hn::Add(acc, hn::LoadU(df, x + i));
    float sum = sumLanes(df, acc);
    for (; i < count; ++i)
        sum += x[i];
    const float mean = sum / float(count);
    const auto vm = hn::Set(df, mean);
    acc = hn::Zero(df);
    for (i = 0; i + n <= count; i += n) {
        const auto d = hn::Sub(hn::LoadU(df, x + i), vm);
        acc = hn::MulAdd(d, d, acc);
    }
    float squares = sumLanes(df, acc);
    for (; i < count; ++i)
        squares += (x[i] - mean) * (x[i] - mean);
    const float inverse = 1.0f / std::sqrt(squares / float(count) + eps);
    const auto vi = hn::Set(df, inverse);
    for (i = 0; i + n <= count; i += n) {
        const auto normed = hn::Mul(hn::Sub(hn::LoadU(df, x + i), vm), vi);
        hn::StoreU(hn::MulAdd(normed, hn::LoadU(df, gamma + i), hn::LoadU(df, beta + i)), df, out + i);
    }
    for (; i < count; ++i)
        out[i] = (x[i] - mean) * inverse * gamma[i] + beta[i];
}

void SoftmaxImpl(float *x, size_t count)
{
    if (count == 0)
        return;
    const DF df;
    const size_t n = hn::Lanes(df);
    float maximum = x[0];
    size_t i = 0;
    if (count >= n) {
        auto vmax = hn::LoadU(df, x);
        for (i = n; i + n <= count; i += n)
            vmax = hn::Max(vmax, hn::LoadU(df, x + i));
        maximum = hn::GetLane(hn::MaxOfLanes(df, vmax));
    }
    for (; i < count; ++i)
        maximum = std::max(maximum, x[i]);
    const auto vm = hn::Set(df, maximum);
    auto acc = hn::Zero(df);
    for (i = 0; i + n <= count; i += n) {
        const auto e = hn::Exp(df, hn::Sub(hn::LoadU(df, x + i), vm));
        hn::StoreU(e, df, x + i);
        acc = hn::Add(acc, e);
    }
    float sum = sumLanes(df, acc);
    for (; i < count; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    ScaleImpl(x, 1.0f / sum, count);
}

void SiluMulImpl(float *gate, const float *up, size_t count)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto limit = hn::Set(df, 88.0f);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto g = hn::LoadU(df, gate + i);
        const auto e = hn::Exp(df, hn::Min(hn::Neg(g), limit));
        hn::StoreU(hn::Mul(hn::Div(g, hn::Add(one, e)), hn::LoadU(df, up + i)), df, gate + i);
    }
    for (; i < count; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void GeluImpl(float *x, size_t count)
{
    // erf by Abramowitz & Stegun 7.1.26 (absolute error below 1.5e-7).
    const DF df;
    const size_t n = hn::Lanes(df);
    const auto half = hn::Set(df, 0.5f), one = hn::Set(df, 1.0f), invSqrt2 = hn::Set(df, float(M_SQRT1_2));
    const auto p = hn::Set(df, 0.3275911f);
    const auto a1 = hn::Set(df, 0.254829592f), a2 = hn::Set(df, -0.284496736f),
               a3 = hn::Set(df, 1.421413741f), a4 = hn::Set(df, -1.453152027f),
               a5 = hn::Set(df, 1.061405429f);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(df, x + i);
        const auto z = hn::Mul(v, invSqrt2);
        const auto az = hn::Abs(z);
        const auto t = hn::Div(one, hn::MulAdd(p, az, one));
        auto poly = hn::MulAdd(a5, t, a4);
        poly = hn::MulAdd(poly, t, a3);
        poly = hn::MulAdd(poly, t, a2);
        poly = hn::MulAdd(poly, t, a1);
        poly = hn::Mul(poly, t);
        const auto e = hn::Exp(df, hn::Neg(hn::Min(hn::Mul(az, az), hn::Set(df, 80.0f))));
        const auto erfAbs = hn::NegMulAdd(poly, e, one);
        const auto erf = hn::CopySign(erfAbs, z);
        hn::StoreU(hn::Mul(hn::Mul(half, v), hn::Add(one, erf)), df, x + i);
    }
    for (; i < count; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
}

void RopeImpl(float *x, const float *cos, const float *sin, size_t halfCount)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    size_t i = 0;
    for (; i + n <= halfCount; i += n) {
        const auto a = hn::LoadU(df, x + i);
        const auto b = hn::LoadU(df, x + halfCount + i);
        const auto c = hn::LoadU(df, cos + i);
        const auto s = hn::LoadU(df, sin + i);
        hn::StoreU(hn::NegMulAdd(b, s, hn::Mul(a, c)), df, x + i);
        hn::StoreU(hn::MulAdd(a, s, hn::Mul(b, c)), df, x + halfCount + i);
    }
    for (; i < halfCount; ++i) {
        const float a = x[i];
        const float b = x[i + halfCount];
        x[i] = a * cos[i] - b * sin[i];
        x[i + halfCount] = b * cos[i] + a * sin[i];
    }
}

void RowDotsImpl(const float *q, const float *rows, size_t stride, size_t count, size_t dim, float scale,
                 float *out)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    size_t j = 0;
    // Four rows at a time share the loads of q.
    for (; j + 4 <= count; j += 4) {
        const float *r0 = rows + j * stride, *r1 = r0 + stride, *r2 = r1 + stride, *r3 = r2 + stride;
        auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
        size_t i = 0;
        for (; i + n <= dim; i += n) {
            const auto qv = hn::LoadU(df, q + i);
            a0 = hn::MulAdd(qv, hn::LoadU(df, r0 + i), a0);
            a1 = hn::MulAdd(qv, hn::LoadU(df, r1 + i), a1);
            a2 = hn::MulAdd(qv, hn::LoadU(df, r2 + i), a2);
            a3 = hn::MulAdd(qv, hn::LoadU(df, r3 + i), a3);
        }
        float s0 = sumLanes(df, a0), s1 = sumLanes(df, a1), s2 = sumLanes(df, a2), s3 = sumLanes(df, a3);
        for (; i < dim; ++i) {
            s0 += q[i] * r0[i];
            s1 += q[i] * r1[i];
            s2 += q[i] * r2[i];
            s3 += q[i] * r3[i];
        }
        out[j] = s0 * scale;
        out[j + 1] = s1 * scale;
        out[j + 2] = s2 * scale;
        out[j + 3] = s3 * scale;
    }
    for (; j < count; ++j)
        out[j] = DotImpl(q, rows + j * stride, dim) * scale;
}

void WeightedRowSumImpl(const float *weights, const float *rows, size_t stride, size_t count, size_t dim,
                        float *out)
{
    const DF df;
    const size_t n = hn::Lanes(df);
    size_t i = 0;
    // Up to four vectors of the output stay in registers over all rows.
    for (; i + 4 * n <= dim; i += 4 * n) {
        auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
        for (size_t j = 0; j < count; ++j) {
            const auto w = hn::Set(df, weights[j]);
            const float *r = rows + j * stride + i;
            a0 = hn::MulAdd(w, hn::LoadU(df, r), a0);
            a1 = hn::MulAdd(w, hn::LoadU(df, r + n), a1);
            a2 = hn::MulAdd(w, hn::LoadU(df, r + 2 * n), a2);
            a3 = hn::MulAdd(w, hn::LoadU(df, r + 3 * n), a3);
        }
        hn::StoreU(a0, df, out + i);
        hn::StoreU(a1, df, out + i + n);
        hn::StoreU(a2, df, out + i + 2 * n);
        hn::StoreU(a3, df, out + i + 3 * n);
    }
    for (; i + n <= dim; i += n) {
        auto a = hn::Zero(df);
        for (size_t j = 0; j < count; ++j)
            a = hn::MulAdd(hn::Set(df, weights[j]), hn::LoadU(df, rows + j * stride + i), a);
        hn::StoreU(a, df, out + i);
    }
    for (; i < dim; ++i) {
        float sum = 0;
        for (size_t j = 0; j < count; ++j)
            sum += weights[j] * rows[j * stride + i];
        out[i] = sum;
    }
}

const char *TargetNameImpl()
{
    return hwy::TargetName(HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace quelton::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quelton::ml::kernels {

HWY_EXPORT(PreparedFloatsImpl);
HWY_EXPORT(PrepareInputImpl);
HWY_EXPORT(QuantizeInputImpl);
HWY_EXPORT(MatVecImpl);
HWY_EXPORT(MatMulScratchFloatsImpl);
HWY_EXPORT(MatMulImpl);
HWY_EXPORT(RowsInInputOrderImpl);
HWY_EXPORT(DequantizeRowImpl);
HWY_EXPORT(DotImpl);
HWY_EXPORT(SumImpl);
HWY_EXPORT(AddScaledImpl);
HWY_EXPORT(AddImpl);
HWY_EXPORT(ScaleImpl);
HWY_EXPORT(RmsNormImpl);
HWY_EXPORT(LayerNormImpl);
HWY_EXPORT(SoftmaxImpl);
HWY_EXPORT(SiluMulImpl);
HWY_EXPORT(GeluImpl);
HWY_EXPORT(RopeImpl);
HWY_EXPORT(RowDotsImpl);
HWY_EXPORT(WeightedRowSumImpl);
HWY_EXPORT(TargetNameImpl);

size_t preparedFloats(const WeightMatrix &w, size_t tokens)
{
    return HWY_DYNAMIC_DISPATCH(PreparedFloatsImpl)(w, tokens);
}
void prepareInput(const WeightMatrix &w, const float *x, size_t tokens, float *out)
{
    HWY_DYNAMIC_DISPATCH(PrepareInputImpl)(w, x, tokens, out);
}
void quantizeInput(const WeightMatrix &w, const float *x, float *out)
{
    HWY_DYNAMIC_DISPATCH(QuantizeInputImpl)(w, x, out);
}
void matVec(const WeightMatrix &w, const float *input, float *y, size_t rowBegin, size_t rowEnd)
{
    HWY_DYNAMIC_DISPATCH(MatVecImpl)(w, input, y, rowBegin, rowEnd);
}
size_t matMulScratchFloats(const WeightMatrix &w)
{
    return HWY_DYNAMIC_DISPATCH(MatMulScratchFloatsImpl)(w);
}
void matMul(const WeightMatrix &w, const float *input, size_t tokens, float *y, size_t ldy, size_t rowBegin,
            size_t rowEnd, float *scratch)
{
    HWY_DYNAMIC_DISPATCH(MatMulImpl)(w, input, tokens, y, ldy, rowBegin, rowEnd, scratch);
}
void rowsInInputOrder(const WeightMatrix &w, size_t row, size_t count, float *out)
{
    HWY_DYNAMIC_DISPATCH(RowsInInputOrderImpl)(w, row, count, out);
}
void dequantizeRow(const WeightMatrix &w, size_t row, float *out)
{
    HWY_DYNAMIC_DISPATCH(DequantizeRowImpl)(w, row, out);
}
float dot(const float *a, const float *b, size_t n)
{
    return HWY_DYNAMIC_DISPATCH(DotImpl)(a, b, n);
}
float sum(const float *x, size_t n)
{
    return HWY_DYNAMIC_DISPATCH(SumImpl)(x, n);
}
void addScaled(float *y, const float *x, float a, size_t n)
{
    HWY_DYNAMIC_DISPATCH(AddScaledImpl)(y, x, a, n);
}
void add(float *y, const float *x, size_t n)
{
    HWY_DYNAMIC_DISPATCH(AddImpl)(y, x, n);
}
void scale(float *y, float a, size_t n)
{
    HWY_DYNAMIC_DISPATCH(ScaleImpl)(y, a, n);
}
void rmsNorm(const float *x, const float *weight, float eps, float *out, size_t n)
{
    HWY_DYNAMIC_DISPATCH(RmsNormImpl)(x, weight, eps, out, n);
}
void layerNorm(const float *x, const float *gamma, const float *beta, float eps, float *out, size_t n)
{
    HWY_DYNAMIC_DISPATCH(LayerNormImpl)(x, gamma, beta, eps, out, n);
}
void softmax(float *x, size_t n)
{
    HWY_DYNAMIC_DISPATCH(SoftmaxImpl)(x, n);
}
void siluMul(float *gate, const float *up, size_t n)
{
    HWY_DYNAMIC_DISPATCH(SiluMulImpl)(gate, up, n);
}
void gelu(float *x, size_t n)
{
    HWY_DYNAMIC_DISPATCH(GeluImpl)(x, n);
}
void rope(float *x, const float *cos, const float *sin, size_t half)
{
    HWY_DYNAMIC_DISPATCH(RopeImpl)(x, cos, sin, half);
}
void rowDots(const float *q, const float *rows, size_t stride, size_t count, size_t dim, float scale,
             float *out)
{
    HWY_DYNAMIC_DISPATCH(RowDotsImpl)(q, rows, stride, count, dim, scale, out);
}
void weightedRowSum(const float *weights, const float *rows, size_t stride, size_t count, size_t dim,
                    float *out)
{
    HWY_DYNAMIC_DISPATCH(WeightedRowSumImpl)(weights, rows, stride, count, dim, out);
}
const char *targetName()
{
    return HWY_DYNAMIC_DISPATCH(TargetNameImpl)();
}

} // namespace quelton::ml::kernels
#endif
