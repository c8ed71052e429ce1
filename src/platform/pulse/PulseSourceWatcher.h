#pragma once

#include "PulseContext.h"
#include "PulseIntrospection.h"
#include "PulseOperations.h"

#include <QHash>
#include <QList>
#include <QString>

#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <functional>
#include <optional>

namespace quelton::pulse {

// The server's sources and its default source, kept current by the server's
// events on a context the owner keeps (the watcher takes the context's event
// subscription). It tells its owner when a microphone (a source that is not a
// monitor) goes away, so a capture can move to another one.
//
// Threads: construct (it asks the server, waiting for the answers) and
// destroy off the loop thread with the loop unlocked. The handler runs on the
// loop thread. chooseMicrophone with the loop locked (on the loop thread or
// under a PulseLocker).
class PulseSourceWatcher
{
public:
    using RemovedHandler = std::function<void(const PulseSource &removed)>;

    // Throws PulseError when the server does not answer.
    PulseSourceWatcher(PulseContext &context, RemovedHandler onMicrophoneRemoved);
    ~PulseSourceWatcher();
    PulseSourceWatcher(const PulseSourceWatcher &) = delete;
    PulseSourceWatcher &operator=(const PulseSourceWatcher &) = delete;

    // The microphone to record now: the default source when it is not a
    // monitor, else the first other microphone in the server's order.
    std::optional<PulseSource> chooseMicrophone() const;

private:
    void handleEvent(pa_subscription_event_type_t type, uint32_t index);
    static void serverInfoCallback(pa_context *, const pa_server_info *info, void *self);
    static void sourceInfoCallback(pa_context *, const pa_source_info *info, int eol, void *self);

    PulseContext &m_context;
    RemovedHandler m_onMicrophoneRemoved;
    QHash<uint32_t, PulseSource> m_sources; // loop lock
    QString m_defaultSourceName;            // loop lock
    PulseOperations m_pending;              // queries on their way
};

} // namespace quelton::pulse
