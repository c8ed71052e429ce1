#pragma once

#include <sys/types.h>

#include <QString>

#include <map>
#include <vector>

// Snapshots of one running process's CPU time and sleeps, whole and per
// thread, read from the kernel (the process CPU clock and /proc/<pid>/task).
// Two snapshots taken while the process runs give its steady cost over the
// window between them, with none of its start-up or shut-down in it.
//
// Threads: one thread at a time.
class ProcessSampler
{
public:
    struct Thread
    {
        QString name;
        long cpuTicks = 0;          // user + system, in clock ticks
        long voluntarySwitches = 0; // each one is a sleep that ends in a wakeup
    };

    struct Snapshot
    {
        bool valid = false;
        double wallSeconds = 0; // on the monotonic clock
        double cpuSeconds = 0;  // the whole process, every thread it ever had (ns precision)
        std::map<pid_t, Thread> threads;
    };

    // One thread name's share of a window (threads of the same name summed).
    struct ThreadCost
    {
        QString name;
        int count = 0;
        double percent = 0; // of one core
        double wakeupsPerSecond = 0;
    };

    struct Window
    {
        bool valid = false;
        double seconds = 0;
        double percent = 0; // of one core, the whole process
        double wakeupsPerSecond = 0;
        std::vector<ThreadCost> threads; // costliest first
    };

    explicit ProcessSampler(pid_t pid);

    Snapshot take() const;
    // The cost between two snapshots. Threads that ended inside the window
    // count in the process figure, not in the per-thread rows or the wakeups.
    static Window between(const Snapshot &first, const Snapshot &second);

private:
    pid_t m_pid;
};
