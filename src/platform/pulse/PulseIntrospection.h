#pragma once

#include "PulseContext.h"
#include "PulseError.h"
#include "PulseMainloop.h"

#include <QList>
#include <QString>

#include <pulse/introspect.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace quelton::pulse {

struct PulseSource
{
    uint32_t index = 0;
    QString name;
    QString description;
    bool isMonitor = false; // the monitor of an output, not a microphone
};

struct PulseSink
{
    uint32_t index = 0;
    QString name;
    QString description;
    uint32_t monitorSourceIndex = 0;
    QString monitorSourceName;
    bool suspended = false;
};

struct PulseSinkInput
{
    uint32_t index = 0;
    uint32_t sink = 0;
    QString name;
    QString applicationName;
    uint32_t processId = 0; // application.process.id; 0 when unknown
    bool corked = false;
};

struct PulseServerInfo
{
    QString defaultSinkName;
    QString defaultSourceName;
};

// Synchronous look-ups of the server's devices and streams. Either owns a
// connection of its own, or borrows a service's loop and context.
//
// Threads: any thread except the loop's own (every call waits for the
// server's answer). Throws PulseError when the server does not answer.
class PulseIntrospection
{
public:
    // Opens a connection of its own (throws PulseError when there is none).
    explicit PulseIntrospection(const QString &applicationName);
    // Borrows `context` (and its loop), which must outlive this object.
    explicit PulseIntrospection(PulseContext &context);
    ~PulseIntrospection();

    PulseServerInfo serverInfo() const;
    QList<PulseSource> sources() const;
    QList<PulseSink> sinks() const;
    QList<PulseSinkInput> sinkInputs() const;

    // Sources that are not monitors, in the server's order.
    QList<PulseSource> microphoneSources() const;
    // The microphone to record: the default source when it is not a
    // monitor, else the first source that is not one; nothing without any.
    std::optional<PulseSource> defaultMicrophone() const;

    // The server's answers as our records.
    static PulseSink sinkFrom(const pa_sink_info &info);
    static PulseSinkInput sinkInputFrom(const pa_sink_input_info &info);

    // The same choice over a known list and default name (no server trip).
    static std::optional<PulseSource> chooseMicrophone(const QList<PulseSource> &sources,
                                                       const QString &defaultSourceName);

private:
    std::unique_ptr<PulseMainloop> m_ownLoop;
    std::unique_ptr<PulseContext> m_ownContext;
    PulseContext *m_context = nullptr;
};

} // namespace quelton::pulse
