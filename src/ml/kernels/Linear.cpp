#include "ml/kernels/Linear.h"

#include "ml/kernels/Kernels.h"
#include "ml/kernels/QuantizedVector.h"

#include <algorithm>
#include <atomic>

namespace quelton::ml {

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
            quantizeVector(w, x, buffer.data());
        } else {
            buffer.resize(kernels::preparedFloats(w, tokens));
            const size_t perToken = buffer.size() / tokens;
            pool.parallelFor(tokens, 1, [&](size_t begin, size_t end, size_t) {
                kernels::prepareInput(w, x + begin * cols, end - begin, buffer.data() + begin * perToken);
            });
        }
        inputs[bits] = buffer.data();
    }
    if (tokens > 1)
        for (size_t t = 0; t < pool.threadCount(); ++t)
            if (workspace.threadScratch(t).size() < scratchFloats)
                workspace.threadScratch(t).resize(scratchFloats);

    // Rows are handed out in chunks from a shared counter rather than split
    // up front: a thread that the system holds back leaves its share to the
    // others. Chunks are multiples of 4 (quantised rows go in pairs, tiles in fours).
    const size_t threads = pool.threadCount();
    const size_t chunkRows = std::clamp<size_t>((totalRows / (threads * 8) + 3) / 4 * 4, 4, 256);
    const size_t chunks = (totalRows + chunkRows - 1) / chunkRows;
    std::atomic<size_t> nextChunk{0};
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
                    const float *input = w.isQuantized() ? inputs[w.bits()] : x;
                    if (tokens == 1)
                        kernels::matVec(w, input, job.y, r0, r1);
                    else
                        kernels::matMul(w, input, tokens, job.y, w.rows, r0, r1,
                                        workspace.threadScratch(threadIndex).data());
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
