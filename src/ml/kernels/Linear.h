#pragma once

#include "ml/kernels/ThreadPool.h"
#include "ml/tensor/WeightMatrix.h"

#include <span>
#include <vector>

namespace quelton::ml {

// One linear layer applied to a shared input: y = x·Wᵀ (+ bias), y is tokens × rows.
struct LinearJob
{
    const WeightMatrix *weights = nullptr;
    const float *bias = nullptr; // rows values, or null
    float *y = nullptr;
};

// Scratch memory of the parallel products: prepared inputs and per-thread
// dequantisation tiles. Belongs to one run state; used by one thread at a time
// (the thread that calls linear()), its per-thread parts by the pool's threads.
class Workspace
{
public:
    std::vector<float> &threadScratch(size_t threadIndex);
    std::vector<float> &prepared(int bits); // 4 or 8
    // Per-thread vectors for attention scores.
    std::vector<float> &threadScores(size_t threadIndex);

private:
    std::vector<std::vector<float>> m_threadScratch;
    std::vector<std::vector<float>> m_threadScores;
    std::vector<float> m_prepared4, m_prepared8;
};

// Runs every job over the same input x (tokens × cols) on all threads of the
// pool. Rows of all jobs are split evenly across the threads, so one call keeps
// every thread busy even for small matrices. Call from one thread at a time per
// workspace.
void linear(ThreadPool &pool, Workspace &workspace, std::span<const LinearJob> jobs, const float *x,
            size_t tokens);

} // namespace quelton::ml
