#include "ml/kernels/ThreadPool.h"

#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quelton::ml {

namespace {
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
// How long an idle worker spins before it sleeps.
constexpr auto kSpinTime = std::chrono::milliseconds(3);
// Pause instructions before a waiting thread starts yielding (some microseconds).
constexpr unsigned kPureSpins = 2000;
} // namespace

ThreadPool::ThreadPool(size_t threadCount)
{
    if (threadCount == 0)
        threadCount = std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 1; i < threadCount; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    m_stop.store(true);
    m_epoch.fetch_add(1);
    {
        std::lock_guard lock(m_sleepMutex);
    }
    m_wake.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

void ThreadPool::dispatch(JobFn fn, void *context)
{
    std::lock_guard runLock(m_runMutex);
    if (m_workers.empty()) {
        fn(context, 0);
        return;
    }
    m_job = fn;
    m_context = context;
    m_pending.store(m_workers.size());
    m_epoch.fetch_add(1); // seq_cst: pairs with the sleepers check in workerLoop
    if (m_sleepers.load() > 0) {
        {
            std::lock_guard lock(m_sleepMutex);
        }
        m_wake.notify_all();
    }
    fn(context, 0);
    // Spin briefly, then yield: on a busy machine a worker may be waiting for
    // a processor, and spinning here would keep it from one.
    for (unsigned spins = 0; m_pending.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < kPureSpins)
            cpuRelax();
        else
            std::this_thread::yield();
    }
}

void ThreadPool::workerLoop(size_t index)
{
    uint64_t seen = 0;
    for (;;) {
        uint64_t epoch = m_epoch.load(std::memory_order_acquire);
        if (epoch == seen) {
            const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
            unsigned spins = 0;
            while ((epoch = m_epoch.load(std::memory_order_acquire)) == seen) {
                if (++spins < kPureSpins)
                    cpuRelax();
                else
                    std::this_thread::yield(); // leave the processor to whoever needs it
                if ((spins & 255u) == 0 && std::chrono::steady_clock::now() > spinUntil) {
                    std::unique_lock lock(m_sleepMutex);
                    m_sleepers.fetch_add(1);
                    m_wake.wait(lock, [&] { return m_epoch.load() != seen; });
                    m_sleepers.fetch_sub(1);
                    epoch = m_epoch.load(std::memory_order_acquire);
                    break;
                }
            }
        }
        seen = epoch;
        if (m_stop.load())
            return;
        m_job(m_context, index);
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace quelton::ml
