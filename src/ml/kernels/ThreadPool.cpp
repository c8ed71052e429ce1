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
// Pause instructions before a waiting thread starts yielding now and then
// (some microseconds); after that it yields once per kYieldEvery pauses, which
// leaves the processor to whoever needs it without a system call per check.
constexpr unsigned kPureSpins = 2000;
constexpr unsigned kYieldEvery = 64;

constexpr uint64_t kOpen = uint64_t(1) << 31;
constexpr uint64_t kCountMask = kOpen - 1;

uint64_t gateEpoch(uint64_t epoch)
{
    return (epoch & 0xffffffffu) << 32;
}

void backOff(unsigned spins)
{
    if (spins < kPureSpins || spins % kYieldEvery != 0)
        cpuRelax();
    else
        std::this_thread::yield();
}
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
    const uint64_t epoch = m_epoch.load(std::memory_order_relaxed) + 1;
    m_gate.store(gateEpoch(epoch) | kOpen, std::memory_order_relaxed);
    m_epoch.store(epoch); // seq_cst: pairs with the sleepers check in workerLoop
    if (m_sleepers.load() > 0) {
        {
            std::lock_guard lock(m_sleepMutex);
        }
        m_wake.notify_all();
    }
    fn(context, 0);
    // Every piece of work is claimed once the caller's call returns: close the
    // job and wait only for the workers still inside it.
    m_gate.fetch_and(~kOpen, std::memory_order_acq_rel);
    for (unsigned spins = 0; (m_gate.load(std::memory_order_acquire) & kCountMask) != 0; ++spins)
        backOff(spins);
}

bool ThreadPool::join(uint64_t epoch)
{
    const uint64_t open = gateEpoch(epoch) | kOpen;
    uint64_t gate = m_gate.load(std::memory_order_relaxed);
    while ((gate & ~kCountMask) == open)
        if (m_gate.compare_exchange_weak(gate, gate + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

uint64_t ThreadPool::waitForJob(uint64_t seen)
{
    uint64_t epoch = m_epoch.load(std::memory_order_acquire);
    if (epoch != seen)
        return epoch;
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spins = 1; (epoch = m_epoch.load(std::memory_order_acquire)) == seen; ++spins) {
        backOff(spins);
        if ((spins & 255u) == 0 && std::chrono::steady_clock::now() > spinUntil) {
            std::unique_lock lock(m_sleepMutex);
            m_sleepers.fetch_add(1);
            m_wake.wait(lock, [&] { return m_epoch.load() != seen; });
            m_sleepers.fetch_sub(1);
            return m_epoch.load(std::memory_order_acquire);
        }
    }
    return epoch;
}

void ThreadPool::workerLoop(size_t index)
{
    uint64_t seen = 0;
    for (;;) {
        seen = waitForJob(seen);
        if (m_stop.load())
            return;
        if (!join(seen))
            continue; // finished or closed before this worker got to it
        m_job(m_context, index);
        m_gate.fetch_sub(1, std::memory_order_release);
    }
}

} // namespace quelton::ml
