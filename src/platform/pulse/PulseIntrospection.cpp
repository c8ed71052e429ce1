#include "PulseIntrospection.h"

#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <cstdlib>

namespace quelton::pulse {

namespace {

// Collects the answers of one list query and wakes the waiting thread.
template <typename T> struct Collector
{
    PulseMainloop *loop;
    QList<T> items;
    bool done = false;

    // Every list callback ends with one end-of-list call: mark the list
    // complete and wake the waiting caller. Returns whether this was it.
    bool finishAt(int eol)
    {
        if (!eol)
            return false;
        done = true;
        loop->signal();
        return true;
    }
};

QString property(pa_proplist *list, const char *key)
{
    const char *value = pa_proplist_gets(list, key);
    return value ? QString::fromUtf8(value) : QString();
}

// Waits (loop locked) until `done` or the operation ends; throws when the
// connection broke.
template <typename C> void await(PulseContext &context, pa_operation *operation, C &collector)
{
    if (!operation)
        throw PulseError(QStringLiteral("PulseAudio refused a query"));
    while (!collector.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        context.loop().wait();
    pa_operation_unref(operation);
    if (!collector.done)
        throw PulseError(QStringLiteral("PulseAudio stopped answering"));
}

void sourceCallback(pa_context *, const pa_source_info *info, int eol, void *data)
{
    auto *collector = static_cast<Collector<PulseSource> *>(data);
    if (collector->finishAt(eol))
        return;
    collector->items.append({info->index, QString::fromUtf8(info->name),
                             QString::fromUtf8(info->description ? info->description : info->name),
                             info->monitor_of_sink != PA_INVALID_INDEX});
}

void sinkCallback(pa_context *, const pa_sink_info *info, int eol, void *data)
{
    auto *collector = static_cast<Collector<PulseSink> *>(data);
    if (collector->finishAt(eol))
        return;
    collector->items.append(PulseIntrospection::sinkFrom(*info));
}

void sinkInputCallback(pa_context *, const pa_sink_input_info *info, int eol, void *data)
{
    auto *collector = static_cast<Collector<PulseSinkInput> *>(data);
    if (collector->finishAt(eol))
        return;
    collector->items.append(PulseIntrospection::sinkInputFrom(*info));
}

void serverCallback(pa_context *, const pa_server_info *info, void *data)
{
    auto *collector = static_cast<Collector<PulseServerInfo> *>(data);
    collector->items.append({QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                             QString::fromUtf8(info->default_source_name ? info->default_source_name : "")});
    collector->done = true;
    collector->loop->signal();
}

} // namespace

PulseIntrospection::PulseIntrospection(const QString &applicationName)
{
    m_ownLoop = std::make_unique<PulseMainloop>("quelt.pulseinfo");
    m_ownContext = std::make_unique<PulseContext>(*m_ownLoop, applicationName);
    m_context = m_ownContext.get();
}

PulseIntrospection::PulseIntrospection(PulseContext &context) : m_context(&context) {}

PulseIntrospection::~PulseIntrospection()
{
    m_ownContext.reset();
    m_ownLoop.reset();
}

PulseServerInfo PulseIntrospection::serverInfo() const
{
    PulseLocker lock(m_context->loop());
    Collector<PulseServerInfo> collector{&m_context->loop()};
    await(*m_context, pa_context_get_server_info(m_context->get(), serverCallback, &collector), collector);
    return collector.items.value(0);
}

QList<PulseSource> PulseIntrospection::sources() const
{
    PulseLocker lock(m_context->loop());
    Collector<PulseSource> collector{&m_context->loop()};
    await(*m_context, pa_context_get_source_info_list(m_context->get(), sourceCallback, &collector),
          collector);
    return collector.items;
}

QList<PulseSink> PulseIntrospection::sinks() const
{
    PulseLocker lock(m_context->loop());
    Collector<PulseSink> collector{&m_context->loop()};
    await(*m_context, pa_context_get_sink_info_list(m_context->get(), sinkCallback, &collector), collector);
    return collector.items;
}

PulseSink PulseIntrospection::sinkFrom(const pa_sink_info &info)
{
    PulseSink sink;
    sink.index = info.index;
    sink.name = QString::fromUtf8(info.name);
    sink.description = QString::fromUtf8(info.description ? info.description : info.name);
    sink.monitorSourceIndex = info.monitor_source;
    sink.monitorSourceName = QString::fromUtf8(info.monitor_source_name);
    sink.suspended = info.state == PA_SINK_SUSPENDED;
    return sink;
}

PulseSinkInput PulseIntrospection::sinkInputFrom(const pa_sink_input_info &info)
{
    PulseSinkInput input;
    input.index = info.index;
    input.sink = info.sink;
    input.name = QString::fromUtf8(info.name ? info.name : "");
    input.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
    input.processId = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID).toUInt();
    input.corked = info.corked != 0;
    return input;
}

QList<PulseSinkInput> PulseIntrospection::sinkInputs() const
{
    PulseLocker lock(m_context->loop());
    Collector<PulseSinkInput> collector{&m_context->loop()};
    await(*m_context, pa_context_get_sink_input_info_list(m_context->get(), sinkInputCallback, &collector),
          collector);
    return collector.items;
}

QList<PulseSource> PulseIntrospection::microphoneSources() const
{
    QList<PulseSource> result;
    for (const PulseSource &source : sources()) {
        if (!source.isMonitor)
            result.append(source);
    }
    return result;
}

std::optional<PulseSource> PulseIntrospection::defaultMicrophone() const
{
    return chooseMicrophone(sources(), serverInfo().defaultSourceName);
}

std::optional<PulseSource> PulseIntrospection::chooseMicrophone(const QList<PulseSource> &sources,
                                                                const QString &defaultSourceName)
{
    for (const PulseSource &source : sources) {
        if (source.name == defaultSourceName && !source.isMonitor)
            return source;
    }
    for (const PulseSource &source : sources) {
        if (!source.isMonitor)
            return source;
    }
    return std::nullopt;
}

} // namespace quelton::pulse
