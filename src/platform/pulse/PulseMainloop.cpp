#include "PulseMainloop.h"

#include "PulseError.h"

namespace quelton::pulse {

PulseMainloop::PulseMainloop(const char *threadName)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        throw PulseError(QStringLiteral("Cannot create the PulseAudio main loop"));
    pa_threaded_mainloop_set_name(m_loop, threadName);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        throw PulseError(QStringLiteral("Cannot start the PulseAudio main loop"));
    }
}

PulseMainloop::~PulseMainloop()
{
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

} // namespace quelton::pulse
