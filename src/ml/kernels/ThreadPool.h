#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace quelton::ml {

// A fixed set of worker threads for data-parallel kernels. run() hands one job
// to every thread (the caller takes index 0) and returns when all have finished.
// Workers spin briefly between jobs (a generated token runs a few hundred jobs
// back to back) and then sleep on a condition variable.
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

    template <typename Fn> void run(Fn &&fn) // fn(size_t threadIndex)
    {
        using F = std::remove_reference_t<Fn>;
        dispatch([](void *context, size_t index) { (*static_cast<F *>(context))(index); }, &fn);
    }

    // Splits [0, count) into one contiguous range per thread, each a multiple of
    // `grain` except the last; fn(begin, end, threadIndex) is called for non-empty ranges.
    template <typename Fn> void parallelFor(size_t count, size_t grain, Fn &&fn)
    {
        const size_t threads = threadCount();
        const size_t units = (count + grain - 1) / grain;
        if (threads == 1 || units <= 1) {
            if (count)
                fn(size_t(0), count, size_t(0));
            return;
        }
        run([&](size_t index) {
            const size_t begin = std::min(count, units * index / threads * grain);
            const size_t end = std::min(count, units * (index + 1) / threads * grain);
            if (begin < end)
                fn(begin, end, index);
        });
    }

private:
    using JobFn = void (*)(void *, size_t);
    void dispatch(JobFn fn, void *context);
    void workerLoop(size_t index);

    std::vector<std::thread> m_workers;
    std::mutex m_runMutex; // one run() at a time

    // Published job; written by the caller before m_epoch is bumped (release).
    JobFn m_job = nullptr;
    void *m_context = nullptr;
    std::atomic<uint64_t> m_epoch{0};
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_stop{false};

    std::mutex m_sleepMutex; // guards the condition wait only
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
};

} // namespace quelton::ml
