#include "PulseSinkWatcher.h"

#include <algorithm>

namespace quelton::pulse {

PulseSinkWatcher::PulseSinkWatcher(PulseContext &context, ChangeHandler onChange)
    : m_context(context), m_onChange(std::move(onChange))
{
    PulseIntrospection introspection(m_context);
    const QString defaultSinkName = introspection.serverInfo().defaultSinkName;
    const QList<PulseSink> sinks = introspection.sinks();
    const QList<PulseSinkInput> inputs = introspection.sinkInputs();
    PulseLocker lock(m_context.loop());
    for (const PulseSink &sink : sinks)
        m_sinks.insert(sink.index, sink);
    for (const PulseSinkInput &input : inputs)
        m_inputs[input.index] = input;
    m_defaultSinkName = defaultSinkName;
    m_context.subscribe(
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                               PA_SUBSCRIPTION_MASK_SERVER),
        [this](pa_subscription_event_type_t type, uint32_t index) { handleEvent(type, index); });
}

PulseSinkWatcher::~PulseSinkWatcher()
{
    PulseLocker lock(m_context.loop());
    m_context.subscribe(PA_SUBSCRIPTION_MASK_NULL, nullptr);
    // A query still on its way would call back into a watcher that is gone.
    for (pa_operation *operation : std::as_const(m_pending)) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

std::optional<uint32_t> PulseSinkWatcher::defaultSink() const
{
    for (const PulseSink &sink : m_sinks) {
        if (sink.name == m_defaultSinkName)
            return sink.index;
    }
    return std::nullopt;
}

void PulseSinkWatcher::restartSink(uint32_t index)
{
    track(pa_context_suspend_sink_by_index(m_context.get(), index, 1, nullptr, nullptr));
    track(pa_context_suspend_sink_by_index(m_context.get(), index, 0, nullptr, nullptr));
}

void PulseSinkWatcher::checkSinkInputExists(uint32_t index, ExistsHandler answer)
{
    m_existsQueries.remove_if([](const ExistsQuery &query) { return query.finished; });
    ExistsQuery &query = m_existsQueries.emplace_back(ExistsQuery{std::move(answer)});
    track(pa_context_get_sink_input_info(m_context.get(), index, &PulseSinkWatcher::existsCallback, &query));
}

void PulseSinkWatcher::track(pa_operation *operation)
{
    // Finished queries are let go whenever a new one starts.
    m_pending.removeIf([](pa_operation *pending) {
        if (pa_operation_get_state(pending) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(pending);
        return true;
    });
    if (operation)
        m_pending.append(operation);
}

void PulseSinkWatcher::notify()
{
    if (m_onChange)
        m_onChange();
}

void PulseSinkWatcher::handleEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        track(pa_context_get_server_info(m_context.get(), &PulseSinkWatcher::serverInfoCallback, this));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && removed) {
        m_sinks.remove(index);
        notify();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        track(pa_context_get_sink_info_by_index(m_context.get(), index, &PulseSinkWatcher::sinkInfoCallback,
                                                this));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && removed) {
        m_inputs.erase(index);
        notify();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        track(pa_context_get_sink_input_info(m_context.get(), index, &PulseSinkWatcher::sinkInputInfoCallback,
                                             this));
    }
}

void PulseSinkWatcher::serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
{
    auto *that = static_cast<PulseSinkWatcher *>(self);
    if (!info || !info->default_sink_name)
        return;
    const QString name = QString::fromUtf8(info->default_sink_name);
    if (name == std::exchange(that->m_defaultSinkName, name))
        return;
    that->notify();
}

void PulseSinkWatcher::sinkInfoCallback(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    if (eol || !info)
        return;
    auto *that = static_cast<PulseSinkWatcher *>(self);
    that->m_sinks.insert(info->index, PulseIntrospection::sinkFrom(*info));
    that->notify();
}

void PulseSinkWatcher::sinkInputInfoCallback(pa_context *context, const pa_sink_input_info *info, int eol,
                                             void *self)
{
    if (eol || !info)
        return;
    auto *that = static_cast<PulseSinkWatcher *>(self);
    that->m_inputs[info->index] = PulseIntrospection::sinkInputFrom(*info);
    if (!that->m_sinks.contains(info->sink)) {
        // An output we have not heard of yet: its answer notifies.
        that->track(pa_context_get_sink_info_by_index(context, info->sink,
                                                      &PulseSinkWatcher::sinkInfoCallback, that));
        return;
    }
    that->notify();
}

void PulseSinkWatcher::existsCallback(pa_context *, const pa_sink_input_info *info, int eol, void *data)
{
    // The first call answers (the input, or an error when there is none);
    // the list's end comes last.
    auto *query = static_cast<ExistsQuery *>(data);
    if (!std::exchange(query->answered, true) && query->answer)
        query->answer(info != nullptr && eol == 0);
    if (eol != 0)
        query->finished = true;
}

} // namespace quelton::pulse
