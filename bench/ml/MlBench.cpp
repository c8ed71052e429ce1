// Prints Markdown tables of the engine's speed: a Qwen2.5-0.5B-shaped decoder
// (random weights, bf16 / 8-bit / 4-bit) at 1, 4 and 8 threads, prompt and
// generation tokens per second, and a MiniLM-L12-shaped encoder in texts per
// second. Generation is compared with the memory-bandwidth limit and prompts
// with the dense matrix-multiply rate (OpenBLAS sgemm on its own threads), both
// measured first in the same run with the same number of threads; the 4-bit
// figures are printed against their goals.
//
// Usage: ml_bench [--quick] [--bits 0|4|8] [--threads N] | --kernels
//   --quick: fewer repetitions, 2 layers
//   --bits, --threads: one weight format (0 = bf16) or one thread count only
//   --kernels: only the single-thread matrix-vector kernels, weights in the caches
#include "BenchSupport.h"
#include "ml/kernels/Kernels.h"
#include "ml/kernels/Linear.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/models/DecoderModel.h"
#include "ml/models/EncoderModel.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" void openblas_set_num_threads(int threads);

using namespace quelton::ml;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats
{
    double median = 0, low = 0, high = 0;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// xorshift: fills gigabytes quickly.
struct Random
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Streaming read bandwidth in bytes/s with `threads` threads over a buffer far
// larger than the caches (best of the passes: others sharing the machine can
// only slow a pass down).
double measureBandwidth(ThreadPool &pool, const std::vector<float> &buffer, int repeats)
{
    std::vector<double> rates;
    for (int r = 0; r < repeats + 1; ++r) {
        std::vector<float> sums(pool.threadCount());
        const auto start = Clock::now();
        pool.parallelFor(buffer.size(), 4096, [&](size_t begin, size_t end, size_t thread) {
            sums[thread] = kernels::sum(buffer.data() + begin, end - begin);
        });
        const double elapsed = seconds(start);
        if (r > 0) // the first pass warms up
            rates.push_back(double(buffer.size() * sizeof(float)) / elapsed);
    }
    return stats(rates).high;
}

// Goals of the 4-bit model: generation reads the weights at this fraction of
// the measured bandwidth, prompts multiply at this fraction of sgemm's rate.
constexpr double kGenerationGoal = 0.6;
constexpr double kPromptGoal = 0.5;

// sgemm's rate in flop/s with OpenBLAS's own `threads` threads, on the shape of
// a prompt through the MLP: tokens × cols input against rows × cols weights
// (best of the passes).
double measureSgemm(size_t threads, size_t tokens, size_t rows, size_t cols, int repeats)
{
    openblas_set_num_threads(int(threads));
    std::vector<float> x(tokens * cols), w(rows * cols), y(tokens * rows);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(int(i % 251) - 125) * 1e-3f;
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = float(int(i % 241) - 120) * 1e-3f;
    std::vector<double> rates;
    for (int r = 0; r < repeats + 1; ++r) {
        const auto start = Clock::now();
        const int calls = 4;
        for (int c = 0; c < calls; ++c)
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(tokens), int(rows), int(cols), 1.0f,
                        x.data(), int(cols), w.data(), int(cols), 0.0f, y.data(), int(rows));
        if (r > 0)
            rates.push_back(2.0 * double(tokens * rows * cols) * calls / seconds(start));
    }
    openblas_set_num_threads(1); // the engine's products run OpenBLAS on the pool's threads
    return stats(rates).high;
}

const char *verdict(double fraction, double goal)
{
    return fraction >= goal ? "met" : "not met";
}

std::vector<std::byte> randomBytes(size_t count, Random &random, uint16_t (*make)(uint64_t),
                                   size_t elementSize)
{
    std::vector<std::byte> bytes(count * elementSize);
    if (elementSize == 2) {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t value = make(random.next());
            std::memcpy(bytes.data() + 2 * i, &value, 2);
        }
    } else {
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t value = random.next();
            std::memcpy(bytes.data() + i, &value, 8);
        }
    }
    return bytes;
}

// Small bf16 values: exponent near 2^-7, random sign and mantissa.
uint16_t smallBf16(uint64_t r)
{
    return uint16_t((r & 0x807f) | 0x3c00);
}
uint16_t scaleBf16(uint64_t r)
{
    return uint16_t((r & 0x007f) | 0x3b80);
}
uint16_t biasBf16(uint64_t r)
{
    return uint16_t((r & 0x007f) | 0xbc00);
}
uint16_t oneBf16(uint64_t)
{
    return 0x3f80;
}

void addMatrix(WeightSet &set, const std::string &module, size_t rows, size_t cols, int bits, Random &random)
{
    if (bits == 0) {
        set.addOwned(module + ".weight", DType::BF16, {int64_t(rows), int64_t(cols)},
                     randomBytes(rows * cols, random, smallBf16, 2));
        return;
    }
    const size_t words = cols * size_t(bits) / 32;
    set.addOwned(module + ".weight", DType::U32, {int64_t(rows), int64_t(words)},
                 randomBytes(rows * words, random, nullptr, 4));
    set.addOwned(module + ".scales", DType::BF16, {int64_t(rows), int64_t(cols / 64)},
                 randomBytes(rows * cols / 64, random, scaleBf16, 2));
    set.addOwned(module + ".biases", DType::BF16, {int64_t(rows), int64_t(cols / 64)},
                 randomBytes(rows * cols / 64, random, biasBf16, 2));
}

void addNorm(WeightSet &set, const std::string &name, size_t size, Random &random)
{
    set.addOwned(name, DType::BF16, {int64_t(size)}, randomBytes(size, random, oneBf16, 2));
}

void addBias(WeightSet &set, const std::string &name, size_t size, Random &random)
{
    set.addOwned(name, DType::BF16, {int64_t(size)}, randomBytes(size, random, smallBf16, 2));
}

DecoderConfig qwen25HalfBillion(size_t layers)
{
    DecoderConfig c;
    c.architecture = DecoderConfig::Architecture::Qwen2;
    c.hiddenSize = 896;
    c.intermediateSize = 4864;
    c.layerCount = layers;
    c.headCount = 14;
    c.kvHeadCount = 2;
    c.headDim = 64;
    c.vocabSize = 151936;
    c.maxPositions = 32768;
    c.ropeTheta = 1000000;
    c.tiedEmbeddings = true;
    c.attentionBias = true;
    return c;
}

std::shared_ptr<const DecoderModel> randomDecoder(const DecoderConfig &c, int bits)
{
    Random random;
    WeightSet set;
    const size_t q = c.headCount * c.headDim, kv = c.kvHeadCount * c.headDim;
    addMatrix(set, "model.embed_tokens", c.vocabSize, c.hiddenSize, bits, random);
    addNorm(set, "model.norm.weight", c.hiddenSize, random);
    for (size_t i = 0; i < c.layerCount; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        addNorm(set, p + "input_layernorm.weight", c.hiddenSize, random);
        addNorm(set, p + "post_attention_layernorm.weight", c.hiddenSize, random);
        addMatrix(set, p + "self_attn.q_proj", q, c.hiddenSize, bits, random);
        addMatrix(set, p + "self_attn.k_proj", kv, c.hiddenSize, bits, random);
        addMatrix(set, p + "self_attn.v_proj", kv, c.hiddenSize, bits, random);
        addMatrix(set, p + "self_attn.o_proj", c.hiddenSize, q, bits, random);
        addBias(set, p + "self_attn.q_proj.bias", q, random);
        addBias(set, p + "self_attn.k_proj.bias", kv, random);
        addBias(set, p + "self_attn.v_proj.bias", kv, random);
        addMatrix(set, p + "mlp.gate_proj", c.intermediateSize, c.hiddenSize, bits, random);
        addMatrix(set, p + "mlp.up_proj", c.intermediateSize, c.hiddenSize, bits, random);
        addMatrix(set, p + "mlp.down_proj", c.hiddenSize, c.intermediateSize, bits, random);
    }
    QuantizationConfig quantization;
    quantization.bits = bits;
    return DecoderModel::fromWeights(c, std::move(set), quantization);
}

std::shared_ptr<const EncoderModel> randomMiniLm(size_t layers)
{
    EncoderConfig c;
    c.architecture = EncoderConfig::Architecture::Bert;
    c.hiddenSize = 384;
    c.intermediateSize = 1536;
    c.layerCount = layers;
    c.headCount = 12;
    c.vocabSize = 250037;
    c.maxPositions = 512;
    c.typeVocabSize = 2;
    Random random;
    WeightSet set;
    const size_t h = c.hiddenSize;
    addMatrix(set, "embeddings.word_embeddings", c.vocabSize, h, 0, random);
    addMatrix(set, "embeddings.position_embeddings", c.maxPositions, h, 0, random);
    addMatrix(set, "embeddings.token_type_embeddings", 2, h, 0, random);
    addNorm(set, "embeddings.LayerNorm.weight", h, random);
    addBias(set, "embeddings.LayerNorm.bias", h, random);
    for (size_t i = 0; i < layers; ++i) {
        const std::string p = "encoder.layer." + std::to_string(i) + ".";
        for (auto [name, rows, cols] : {std::tuple{"attention.self.query", h, h},
                                        {"attention.self.key", h, h},
                                        {"attention.self.value", h, h},
                                        {"attention.output.dense", h, h},
                                        {"intermediate.dense", c.intermediateSize, h},
                                        {"output.dense", h, c.intermediateSize}}) {
            addMatrix(set, p + name, rows, cols, 0, random);
            addBias(set, p + name + ".bias", rows, random);
        }
        for (const char *norm : {"attention.output.LayerNorm", "output.LayerNorm"}) {
            addNorm(set, p + norm + ".weight", h, random);
            addBias(set, p + norm + ".bias", h, random);
        }
    }
    return EncoderModel::fromWeights(c, std::move(set));
}

// Single-thread speed of the matrix-vector product on a matrix of the MLP's
// shape that stays in the last-level cache: what one thread can compute, apart
// from memory.
void kernelTable()
{
    std::printf("Matrix-vector kernels, 1 thread, 4864 × 896 weights in the caches (kernels %s)\n\n"
                "| weights | µs/product (min–max) | GB/s of weights | G weights/s |\n|---|---|---|---|\n",
                kernels::targetName());
    const size_t rows = 4864, cols = 896;
    for (int bits : {0, 8, 4}) {
        Random random;
        WeightSet set;
        addMatrix(set, "m", rows, cols, bits, random);
        QuantizationConfig quantization;
        quantization.bits = bits;
        const WeightMatrix w = loadWeightMatrix(set, "m", rows, cols, quantization);
        std::vector<float> x(cols), y(rows);
        for (size_t i = 0; i < cols; ++i)
            x[i] = float(int(random.next() % 2001) - 1000) * 1e-3f;
        ThreadPool pool(1);
        Workspace workspace;
        const LinearJob job{&w, nullptr, y.data()};
        std::vector<double> times;
        const int products = 400;
        for (int r = 0; r < 6; ++r) {
            const auto start = Clock::now();
            for (int i = 0; i < products; ++i)
                linear(pool, workspace, std::span(&job, 1), x.data(), 1);
            if (r > 0)
                times.push_back(seconds(start) / products);
        }
        const auto t = stats(times);
        std::printf("| %s | %.1f (%.1f–%.1f) | %.1f | %.1f |\n",
                    bits == 0   ? "bf16"
                    : bits == 8 ? "8-bit"
                                : "4-bit",
                    t.median * 1e6, t.low * 1e6, t.high * 1e6, double(w.byteSize()) / t.median / 1e9,
                    double(rows * cols) / t.median / 1e9);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--kernels") == 0) {
        kernelTable();
        return 0;
    }
    bool quick = false;
    std::vector<int> formats = {0, 8, 4};
    std::vector<size_t> threadCounts = {1, 4, 8};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--bits") == 0 && i + 1 < argc)
            formats = {std::atoi(argv[++i])};
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threadCounts = {size_t(std::atoi(argv[++i]))};
    }
    const int repeats = quick ? 2 : 3;
    const size_t layers = quick ? 2 : 24;
    const size_t promptTokens = 512;
    const size_t generatedTokens = quick ? 16 : 64;

    std::string load = "unknown";
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, file))
            load = std::string(text, strcspn(text, " "));
        std::fclose(file);
    }
    std::printf("Inference engine benchmark (commit %s, kernels %s, %u hardware threads, load average %s at "
                "start%s)\n\n",
                quelton::bench::gitCommit().c_str(), kernels::targetName(),
                std::thread::hardware_concurrency(), load.c_str(), quick ? ", quick run: 2 layers" : "");

    // 1 GiB, far beyond the caches; distinct contents so that no page can be shared.
    std::vector<float> stream(size_t(1) << 28);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = float(i & 0xffff) * 1e-6f;
    const auto config = qwen25HalfBillion(layers);
    // The references are measured at the start and again before every row;
    // each row is compared with the best pass seen at its thread count. Others
    // share the machine, so a pass can only come out slower than the machine
    // alone: fractions compare best with best (the row's fastest repetition).
    std::vector<double> bandwidth(threadCounts.size()), sgemm(threadCounts.size());
    auto measureReferences = [&](size_t i, ThreadPool &pool) {
        bandwidth[i] = std::max(bandwidth[i], measureBandwidth(pool, stream, repeats));
        sgemm[i] = std::max(sgemm[i], measureSgemm(threadCounts[i], promptTokens, config.intermediateSize,
                                                   config.hiddenSize, repeats));
    };
    std::printf("References (sgemm on %zu × %zu × %zu):\n\n| threads | read bandwidth GB/s | sgemm GFLOP/s "
                "|\n|---|---|---|\n",
                promptTokens, config.intermediateSize, config.hiddenSize);
    for (size_t i = 0; i < threadCounts.size(); ++i) {
        ThreadPool pool(threadCounts[i]);
        measureReferences(i, pool);
        std::printf("| %zu | %.1f | %.0f |\n", threadCounts[i], bandwidth[i] / 1e9, sgemm[i] / 1e9);
    }

    std::printf(
        "\n| model | weights | threads | prompt tok/s (min–max) | prompt GFLOP/s | sgemm GFLOP/s | of "
        "sgemm | gen tok/s (min–max) | bandwidth GB/s | of bandwidth |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    // Multiply-adds of the layers' products per prompt token (attention and the
    // single row of output logits left out).
    const double promptFlopsPerToken =
        2.0 * double(layers) *
        double(config.hiddenSize * (config.headCount + 2 * config.kvHeadCount) * config.headDim +
               config.headCount * config.headDim * config.hiddenSize +
               3 * config.hiddenSize * config.intermediateSize);
    struct Goal
    {
        size_t threads;
        double prompt, generation;
    };
    std::vector<Goal> goals;
    std::vector<float> logits(config.vocabSize);
    std::vector<int32_t> prompt(promptTokens);
    for (size_t i = 0; i < promptTokens; ++i)
        prompt[i] = int32_t((i * 7919) % config.vocabSize);
    for (int bits : formats) {
        const auto model = randomDecoder(config, bits);
        const double bytesPerToken = double(model->bytesPerToken());
        for (size_t i = 0; i < std::size(threadCounts); ++i) {
            ThreadPool pool(threadCounts[i]);
            measureReferences(i, pool);
            std::vector<double> promptRates, generationRates;
            for (int r = 0; r < repeats + 1; ++r) {
                DecoderState state(*model);
                auto start = Clock::now();
                model->forward(pool, state, prompt, logits.data());
                const double promptSeconds = seconds(start);
                start = Clock::now();
                for (size_t g = 0; g < generatedTokens; ++g) {
                    const int32_t next =
                        int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
                    model->forward(pool, state, std::span(&next, 1), logits.data());
                }
                const double generationSeconds = seconds(start);
                if (r == 0)
                    continue; // warm-up: pages in the weights
                promptRates.push_back(double(promptTokens) / promptSeconds);
                generationRates.push_back(double(generatedTokens) / generationSeconds);
            }
            const auto p = stats(promptRates), g = stats(generationRates);
            const double promptFlops = p.median * promptFlopsPerToken;
            const double promptFraction = p.high * promptFlopsPerToken / sgemm[i];
            const double generationFraction = g.high * bytesPerToken / bandwidth[i];
            if (bits == 4)
                goals.push_back({threadCounts[i], promptFraction, generationFraction});
            std::printf("| Qwen2.5-0.5B shape, %zu layers | %s (%.0f MB/token) | %zu | %.1f (%.1f–%.1f) | "
                        "%.0f | %.0f | "
                        "%.2f | %.1f (%.1f–%.1f) | %.1f | %.2f |\n",
                        layers,
                        bits == 0   ? "bf16"
                        : bits == 8 ? "8-bit"
                                    : "4-bit",
                        bytesPerToken / 1e6, threadCounts[i], p.median, p.low, p.high, promptFlops / 1e9,
                        sgemm[i] / 1e9, promptFraction, g.median, g.low, g.high, bandwidth[i] / 1e9,
                        generationFraction);
            std::fflush(stdout);
        }
    }
    if (!goals.empty()) {
        std::printf("\nGoals, 4-bit weights:\n\n| threads | generation, of bandwidth | goal | | prompt, of "
                    "sgemm | goal | |\n|---|---|---|---|---|---|---|\n");
        for (const auto &goal : goals)
            std::printf("| %zu | %.3f | ≥ %.1f | %s | %.3f | ≥ %.1f | %s |\n", goal.threads, goal.generation,
                        kGenerationGoal, verdict(goal.generation, kGenerationGoal), goal.prompt, kPromptGoal,
                        verdict(goal.prompt, kPromptGoal));
    }

    const size_t encoderLayers = quick ? 2 : 12;
    const auto encoder = randomMiniLm(encoderLayers);
    const size_t textTokens = 64;
    std::vector<int32_t> text(textTokens);
    for (size_t i = 0; i < textTokens; ++i)
        text[i] = int32_t((i * 104729) % encoder->config().vocabSize);
    std::printf("\n| model | weights | threads | tokens/text | texts/s (min–max) | bw "
                "|\n|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < std::size(threadCounts); ++i) {
        ThreadPool pool(threadCounts[i]);
        EncoderState state;
        std::vector<double> rates;
        const int texts = quick ? 5 : 20;
        for (int r = 0; r < repeats + 1; ++r) {
            const auto start = Clock::now();
            for (int t = 0; t < texts; ++t)
                encoder->forward(pool, state, text);
            if (r > 0)
                rates.push_back(double(texts) / seconds(start));
        }
        const auto s = stats(rates);
        std::printf("| MiniLM-L12 shape, %zu layers | bf16 | %zu | %zu | %.1f (%.1f–%.1f) | %.3f |\n",
                    encoderLayers, threadCounts[i], textTokens, s.median, s.low, s.high,
                    s.median * double(encoder->weightBytes()) / bandwidth[i]);
    }
    std::printf(
        "\nof bandwidth: weight bytes read per generated token × the row's best rate ÷ the best read "
        "bandwidth measured in this run at the same thread count (bw: the same for the encoder's median, per "
        "text).\nprompt GFLOP/s: 2 × weights of the layers' products × median prompt tokens/s (%zu-token "
        "prompt); of sgemm: the same for the row's best rate ÷ OpenBLAS sgemm's best rate with as many "
        "threads.\nReferences are measured at the start and again before every row; the columns show the "
        "best "
        "so far.\n",
        promptTokens);
    return 0;
}
