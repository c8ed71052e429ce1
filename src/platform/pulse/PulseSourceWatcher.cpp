#include "PulseSourceWatcher.h"

#include <pulse/introspect.h>

#include <algorithm>

namespace quelton::pulse {

PulseSourceWatcher::PulseSourceWatcher(PulseContext &context, RemovedHandler onMicrophoneRemoved)
    : m_context(context), m_onMicrophoneRemoved(std::move(onMicrophoneRemoved))
{
    PulseIntrospection introspection(m_context);
    const QList<PulseSource> sources = introspection.sources();
    const QString defaultSourceName = introspection.serverInfo().defaultSourceName;
    PulseLocker lock(m_context.loop());
    for (const PulseSource &source : sources)
        m_sources.insert(source.index, source);
    m_defaultSourceName = defaultSourceName;
    m_context.subscribe(
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        [this](pa_subscription_event_type_t type, uint32_t index) { handleEvent(type, index); });
}

PulseSourceWatcher::~PulseSourceWatcher()
{
    PulseLocker lock(m_context.loop());
    m_context.subscribe(PA_SUBSCRIPTION_MASK_NULL, nullptr);
    m_pending.cancelAll();
}

std::optional<PulseSource> PulseSourceWatcher::chooseMicrophone() const
{
    QList<PulseSource> sources = m_sources.values();
    std::sort(sources.begin(), sources.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    return PulseIntrospection::chooseMicrophone(sources, m_defaultSourceName);
}

void PulseSourceWatcher::handleEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        m_pending.track(
            pa_context_get_server_info(m_context.get(), &PulseSourceWatcher::serverInfoCallback, this));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        const PulseSource removed = m_sources.take(index);
        if (!removed.name.isEmpty() && !removed.isMonitor && m_onMicrophoneRemoved)
            m_onMicrophoneRemoved(removed);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        m_pending.track(pa_context_get_source_info_by_index(m_context.get(), index,
                                                            &PulseSourceWatcher::sourceInfoCallback, this));
    }
}

void PulseSourceWatcher::serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
{
    if (info && info->default_source_name)
        static_cast<PulseSourceWatcher *>(self)->m_defaultSourceName =
            QString::fromUtf8(info->default_source_name);
}

void PulseSourceWatcher::sourceInfoCallback(pa_context *, const pa_source_info *info, int eol, void *self)
{
    if (eol || !info)
        return;
    static_cast<PulseSourceWatcher *>(self)->m_sources.insert(
        info->index, {info->index, QString::fromUtf8(info->name),
                      QString::fromUtf8(info->description ? info->description : info->name),
                      info->monitor_of_sink != PA_INVALID_INDEX});
}

} // namespace quelton::pulse
