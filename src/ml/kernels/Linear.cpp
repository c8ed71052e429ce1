#include "ml/kernels/Linear.h"

#include "ml/kernels/Gemm.h"
#include "ml/kernels/Kernels.h"
#include "ml/kernels/QuantizedVector.h"

#include <algorithm>
#include <atomic>

namespace quelton::ml {

namespace {
// From this many tokens on, products run as sgemm on dequantised rows: the
// conversion of a row is then a small part of its use.
constexpr size_t kGemmTokens = 16;
// Floats of dequantised rows one thread converts for one sgemm call (8 MB).
constexpr size_t kGemmRowFloats = size_t(2) << 20;

// Rows per chunk of the shared counter. Vector products take many small
// chunks (multiples of 4: quantised rows go in pairs, tiles in fours), so a
// thread that the system holds back leaves its share to the others. sgemm
// repacks its input on every call, so it takes about one chunk per thread, as
// large as fits.
size_t rowsPerChunk(size_t totalRows, size_t cols, size_t threads, bool viaGemm)
{
    if (!viaGemm)
        return std::clamp<size_t>((totalRows / (threads * 8) + 3) / 4 * 4, 4, 256);
    const size_t perThread = ((totalRows + threads - 1) / threads + 15) / 16 * 16;
    return std::clamp<size_t>(perThread, 16,
                              std::max<size_t>(16, std::min<size_t>(512, kGemmRowFloats / cols)));
}
} // namespace

std::vector<float> &Workspace::threadScratch(size_t threadIndex)
{
    if (m_threadScratch.size() <= threadIndex)
        m_threadScratch.resize(threadIndex + 1);
    return m_threadScratch[threadIndex];
}

std::vector<float> &Workspace::threadScores(size_t threadIndex)
{
    if (m_threadScores.size() <= threadIndex)
        m_threadScores.resize(threadIndex + 1);
    return m_threadScores[threadIndex];
}

std::vector<float> &Workspace::prepared(int bits)
{
    return bits == 4 ? m_prepared4 : m_prepared8;
}

void linear(ThreadPool &pool, Workspace &workspace, std::span<const LinearJob> jobs, const float *x,
            size_t tokens)
{
    if (jobs.empty() || tokens == 0)
        return;
    const size_t cols = jobs.front().weights->cols;
    // Prepare the input once per code width (jobs may mix 4- and 8-bit layers).
    const float *inputs[9] = {};
    size_t totalRows = 0;
    size_t scratchFloats = 0;
    for (const auto &job : jobs) {
        const auto &w = *job.weights;
        totalRows += w.rows;
        scratchFloats = std::max(scratchFloats, kernels::matMulScratchFloats(w));
        const int bits = w.bits();
        if (bits == 0 || inputs[bits])
            continue;
        auto &buffer = workspace.prepared(bits);
        if (tokens == 1) {
            // One vector is quantised for the integer product (microseconds; no threads).
            buffer.resize(quantizedVectorFloats(w));
            kernels::quantizeInput(w, x, buffer.data());
        } else {
            buffer.resize(kernels::preparedFloats(w, tokens));
            const size_t perToken = buffer.size() / tokens;
            pool.parallelFor(tokens, 1, [&](size_t begin, size_t end, size_t) {
                kernels::prepareInput(w, x + begin * cols, end - begin, buffer.data() + begin * perToken);
            });
        }
        inputs[bits] = buffer.data();
    }
    // Rows are handed out in chunks from a shared counter rather than split up front.
    const size_t threads = pool.threadCount();
    const bool viaGemm = tokens >= kGemmTokens;
    const size_t chunkRows = rowsPerChunk(totalRows, cols, threads, viaGemm);
    if (viaGemm)
        scratchFloats =
            std::any_of(jobs.begin(), jobs.end(),
                        [](const LinearJob &job) { return job.weights->format != WeightFormat::F32; })
                ? chunkRows * cols
                : 0;
    if (tokens > 1)
        for (size_t t = 0; t < threads; ++t)
            if (workspace.threadScratch(t).size() < scratchFloats)
                workspace.threadScratch(t).resize(scratchFloats);
    const size_t chunks = (totalRows + chunkRows - 1) / chunkRows;
    std::atomic<size_t> nextChunk{0};
    // Y rows [r0, r1) of one job for every token.
    auto product = [&](const LinearJob &job, const float *input, size_t r0, size_t r1, size_t threadIndex) {
        const auto &w = *job.weights;
        if (tokens == 1) {
            kernels::matVec(w, input, job.y, r0, r1);
            return;
        }
        // Sized above for every thread (resizing here would race).
        float *scratch = workspace.threadScratch(threadIndex).data();
        if (!viaGemm) {
            kernels::matMul(w, input, tokens, job.y, w.rows, r0, r1, scratch);
        } else {
            const float *rows = reinterpret_cast<const float *>(w.data) + r0 * cols;
            if (w.format != WeightFormat::F32) {
                kernels::rowsInInputOrder(w, r0, r1 - r0, scratch);
                rows = scratch;
            }
            const size_t stride = w.isQuantized() ? kernels::preparedFloats(w, 1) : cols;
            kernels::gemmTransposed(input, stride, tokens, rows, cols, r1 - r0, cols, job.y + r0, w.rows);
        }
    };
    auto work = [&](size_t threadIndex) {
        for (size_t chunk; (chunk = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            const size_t begin = chunk * chunkRows;
            const size_t end = std::min(totalRows, begin + chunkRows);
            size_t offset = 0;
            for (const auto &job : jobs) {
                const auto &w = *job.weights;
                const size_t jobBegin = std::max(begin, offset);
                const size_t jobEnd = std::min(end, offset + w.rows);
                if (jobBegin < jobEnd) {
                    const size_t r0 = jobBegin - offset, r1 = jobEnd - offset;
                    product(job, w.isQuantized() ? inputs[w.bits()] : x, r0, r1, threadIndex);
                    if (job.bias)
                        for (size_t t = 0; t < tokens; ++t)
                            kernels::add(job.y + t * w.rows + r0, job.bias + r0, r1 - r0);
                }
                offset += w.rows;
            }
        }
    };
    if (chunks == 1)
        work(0);
    else
        pool.run(work);
}

} // namespace quelton::ml
