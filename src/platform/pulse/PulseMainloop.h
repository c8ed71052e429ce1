#pragma once

#include <pulse/thread-mainloop.h>

namespace quelton::pulse {

// A PulseAudio threaded main loop (RAII: stopped and freed on destruction).
// Its thread runs every callback of the contexts and streams made on it; it is
// the capture thread of the services that use it.
//
// Threads: lock()/unlock() from any other thread before touching objects of
// this loop; callbacks already run with the lock held. wait()/signal() as in
// libpulse: wait only from other threads, with the lock held, in a loop that
// re-checks its condition. The destructor must not run on the loop thread.
class PulseMainloop
{
public:
    // `threadName` names the loop's thread (at most 15 characters show).
    explicit PulseMainloop(const char *threadName);
    ~PulseMainloop();
    PulseMainloop(const PulseMainloop &) = delete;
    PulseMainloop &operator=(const PulseMainloop &) = delete;

    pa_threaded_mainloop *get() const { return m_loop; }
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(m_loop); }
    bool isLoopThread() const { return pa_threaded_mainloop_in_thread(m_loop) != 0; }

    void lock() { pa_threaded_mainloop_lock(m_loop); }
    void unlock() { pa_threaded_mainloop_unlock(m_loop); }
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

private:
    pa_threaded_mainloop *m_loop = nullptr;
};

// Holds the loop's lock for a scope, unless already on the loop thread (where
// the lock is held by the loop itself).
class PulseLocker
{
public:
    explicit PulseLocker(PulseMainloop &loop) : m_loop(loop), m_locked(!loop.isLoopThread())
    {
        if (m_locked)
            m_loop.lock();
    }
    ~PulseLocker()
    {
        if (m_locked)
            m_loop.unlock();
    }
    PulseLocker(const PulseLocker &) = delete;
    PulseLocker &operator=(const PulseLocker &) = delete;

private:
    PulseMainloop &m_loop;
    bool m_locked;
};

} // namespace quelton::pulse
