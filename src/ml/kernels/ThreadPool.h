#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quelton::ml {

// A fixed set of worker threads for data-parallel kernels. run() publishes one
// job; the caller runs it as thread 0 and every worker that picks it up in
// time runs it too. Jobs take their work from a shared counter, so a worker
// that the system holds back (or that is still asleep) simply misses the job:
// once the caller's own call has returned, the job is closed, late workers skip
// it, and run() waits only for the workers that joined. A generated token runs a
// few hundred jobs back to back, so workers spin briefly between jobs and then
// sleep on a condition variable.
//
// Threading: run() may be called from one thread at a time (calls from several
// threads are serialised by m_runMutex). The job must not call run() itself.
class ThreadPool
{
public:
    explicit ThreadPool(size_t threadCount); // total threads including the caller; 0 = hardware count
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    size_t threadCount() const { return m_workers.size() + 1; }

    // fn(threadIndex) runs on the caller (index 0) and on any subset of the
    // workers, at most once each, with distinct indices. It must claim its work
    // from a shared counter: whatever no worker took is left for the caller.
    template <typename Fn> void run(Fn &&fn)
    {
        using F = std::remove_reference_t<Fn>;
        dispatch([](void *context, size_t index) { (*static_cast<F *>(context))(index); }, &fn);
    }

    // Splits [0, count) into chunks that are multiples of `grain` (except the
    // last) and hands them out from a shared counter: fn(begin, end, threadIndex)
    // is called once per non-empty chunk, a thread may take several.
    template <typename Fn> void parallelFor(size_t count, size_t grain, Fn &&fn)
    {
        const size_t threads = threadCount();
        grain = std::max<size_t>(grain, 1);
        const size_t units = (count + grain - 1) / grain;
        if (threads == 1 || units <= 1) {
            if (count)
                fn(size_t(0), count, size_t(0));
            return;
        }
        // A few chunks per thread: enough to even out a slow thread, few enough
        // that the shared counter is no bottleneck.
        const size_t chunkSize = std::max<size_t>(1, units / (threads * 4)) * grain;
        const size_t chunks = (count + chunkSize - 1) / chunkSize;
        std::atomic<size_t> next{0};
        run([&](size_t index) {
            for (size_t chunk; (chunk = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
                const size_t begin = chunk * chunkSize;
                fn(begin, std::min(count, begin + chunkSize), index);
            }
        });
    }

private:
    using JobFn = void (*)(void *, size_t);
    void dispatch(JobFn fn, void *context);
    void workerLoop(size_t index);
    uint64_t waitForJob(uint64_t seen);
    bool join(uint64_t epoch);

    std::vector<std::thread> m_workers;
    std::mutex m_runMutex; // one run() at a time

    // Published job; written by the caller before m_epoch is bumped (release),
    // read by a worker only after it joined (m_gate) that very job.
    JobFn m_job = nullptr;
    void *m_context = nullptr;
    std::atomic<uint64_t> m_epoch{0};
    // Low 32 bits of the current job's epoch << 32 | open flag | workers inside
    // the job. Workers join only an open job of the epoch they saw; the caller
    // closes it when its own call returns and then waits for the count to drain.
    std::atomic<uint64_t> m_gate{0};
    std::atomic<bool> m_stop{false};

    std::mutex m_sleepMutex; // guards the condition wait only
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
};

} // namespace quelton::ml
