#pragma once

#include "PulseMainloop.h"

#include <QString>

#include <pulse/context.h>
#include <pulse/subscribe.h>

#include <chrono>
#include <functional>

namespace quelton::pulse {

// One connection to the PulseAudio server (RAII over pa_context: disconnected
// and released on destruction, with the loop locked).
//
// Threads: construct and destroy off the loop thread. get() and the objects
// made from it follow PulseMainloop's locking rule. The handlers run on the
// loop thread.
class PulseContext
{
public:
    // Connects and waits until the context is ready. Throws PulseError when
    // the server refuses or does not answer within `timeout`.
    PulseContext(PulseMainloop &loop, const QString &applicationName,
                 std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_context *get() const { return m_context; }
    PulseMainloop &loop() const { return m_loop; }
    bool isReady() const { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }
    // The server's text for the last failure on this connection.
    QString lastErrorText() const;

    // Called on the loop thread when the connection breaks after it was ready.
    void setFailureHandler(std::function<void()> handler);
    // Subscribes to server events; `handler` gets the event type (facility
    // and kind) and the object's index, on the loop thread.
    void subscribe(pa_subscription_mask_t mask,
                   std::function<void(pa_subscription_event_type_t, uint32_t)> handler);

private:
    static void stateCallback(pa_context *context, void *self);
    static void eventCallback(pa_context *context, pa_subscription_event_type_t type, uint32_t index,
                              void *self);

    PulseMainloop &m_loop;
    pa_context *m_context = nullptr;
    bool m_wasReady = false;
    std::function<void()> m_failureHandler;
    std::function<void(pa_subscription_event_type_t, uint32_t)> m_eventHandler;
};

} // namespace quelton::pulse
