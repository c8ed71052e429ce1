#include "PulseContext.h"

#include "PulseError.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace quelton::pulse {

namespace {

struct Deadline
{
    PulseMainloop *loop;
    bool passed = false;
};

void deadlineCallback(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data)
{
    auto *deadline = static_cast<Deadline *>(data);
    deadline->passed = true;
    deadline->loop->signal();
}

} // namespace

PulseContext::PulseContext(PulseMainloop &loop, const QString &applicationName,
                           std::chrono::milliseconds timeout)
    : m_loop(loop)
{
    PulseLocker lock(m_loop);
    m_context = pa_context_new(m_loop.api(), applicationName.toUtf8().constData());
    if (!m_context)
        throw PulseError(QStringLiteral("Cannot create a PulseAudio context"));
    pa_context_set_state_callback(m_context, &PulseContext::stateCallback, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_unref(m_context);
        m_context = nullptr;
        throw PulseError(QStringLiteral("Cannot connect to PulseAudio: %1").arg(reason));
    }
    Deadline deadline{&m_loop};
    pa_time_event *timer =
        pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC,
                              deadlineCallback, &deadline);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || deadline.passed) {
            const QString reason = deadline.passed
                                       ? QStringLiteral("the server did not answer")
                                       : QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            m_loop.api()->time_free(timer);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
            throw PulseError(QStringLiteral("Cannot connect to PulseAudio: %1").arg(reason));
        }
        m_loop.wait();
    }
    m_loop.api()->time_free(timer);
    m_wasReady = true;
}

PulseContext::~PulseContext()
{
    PulseLocker lock(m_loop);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
}

QString PulseContext::lastErrorText() const
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

void PulseContext::setFailureHandler(std::function<void()> handler)
{
    PulseLocker lock(m_loop);
    m_failureHandler = std::move(handler);
}

void PulseContext::subscribe(pa_subscription_mask_t mask,
                             std::function<void(pa_subscription_event_type_t, uint32_t)> handler)
{
    PulseLocker lock(m_loop);
    m_eventHandler = std::move(handler);
    pa_context_set_subscribe_callback(m_context, &PulseContext::eventCallback, this);
    if (pa_operation *operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseContext::stateCallback(pa_context *context, void *self)
{
    auto *that = static_cast<PulseContext *>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (that->m_wasReady && !PA_CONTEXT_IS_GOOD(state) && that->m_failureHandler)
        that->m_failureHandler();
    that->m_loop.signal();
}

void PulseContext::eventCallback(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *self)
{
    auto *that = static_cast<PulseContext *>(self);
    if (that->m_eventHandler)
        that->m_eventHandler(type, index);
}

} // namespace quelton::pulse
