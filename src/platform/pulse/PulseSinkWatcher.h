#pragma once

#include "PulseContext.h"
#include "PulseIntrospection.h"

#include <QHash>
#include <QList>
#include <QString>

#include <pulse/operation.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>

namespace quelton::pulse {

// The server's outputs (sinks), the streams playing on them (sink-inputs)
// and the default output, kept current by the server's events on a context
// the owner keeps (the watcher takes the context's event subscription).
// After each change it calls its owner's handler, which reads the new state.
//
// Threads: construct (it asks the server, waiting for the answers) and
// destroy off the loop thread with the loop unlocked. The handler runs on the
// loop thread. Everything else with the loop locked (on the loop thread or
// under a PulseLocker).
class PulseSinkWatcher
{
public:
    using ChangeHandler = std::function<void()>;
    using ExistsHandler = std::function<void(bool exists)>;

    // Throws PulseError when the server does not answer.
    PulseSinkWatcher(PulseContext &context, ChangeHandler onChange);
    ~PulseSinkWatcher();
    PulseSinkWatcher(const PulseSinkWatcher &) = delete;
    PulseSinkWatcher &operator=(const PulseSinkWatcher &) = delete;

    const QHash<uint32_t, PulseSink> &sinks() const { return m_sinks; }
    // Every sink-input, by index (its output may not be known yet: the
    // watcher then asks for it and calls the handler again).
    const std::map<uint32_t, PulseSinkInput> &sinkInputs() const { return m_inputs; }
    // The default output, once the server named one we know.
    std::optional<uint32_t> defaultSink() const;

    // Suspends and resumes an output, which restarts its render clock.
    void restartSink(uint32_t index);
    // Asks the server whether a sink-input still exists (the answer comes on
    // the loop thread; never after the watcher is gone).
    void checkSinkInputExists(uint32_t index, ExistsHandler answer);

private:
    struct ExistsQuery
    {
        ExistsHandler answer;
        bool answered = false;
        bool finished = false; // the server is done with it
    };

    void handleEvent(pa_subscription_event_type_t type, uint32_t index);
    void track(pa_operation *operation);
    void notify();
    static void serverInfoCallback(pa_context *, const pa_server_info *info, void *self);
    static void sinkInfoCallback(pa_context *, const pa_sink_info *info, int eol, void *self);
    static void sinkInputInfoCallback(pa_context *, const pa_sink_input_info *info, int eol, void *self);
    static void existsCallback(pa_context *, const pa_sink_input_info *info, int eol, void *query);

    PulseContext &m_context;
    ChangeHandler m_onChange;
    QHash<uint32_t, PulseSink> m_sinks;          // loop lock
    std::map<uint32_t, PulseSinkInput> m_inputs; // loop lock
    QString m_defaultSinkName;                   // loop lock
    QList<pa_operation *> m_pending;             // loop lock; cancelled on destruction
    std::list<ExistsQuery> m_existsQueries;      // loop lock; finished ones leave
};

} // namespace quelton::pulse
