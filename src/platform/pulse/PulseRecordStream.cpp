#include "PulseRecordStream.h"

namespace quelton::pulse {

PulseRecordStream::PulseRecordStream(pa_context *context, const Options &options, DataHandler onData,
                                     StateHandler onState)
    : m_onData(std::move(onData)), m_onState(std::move(onState))
{
    m_stream = pa_stream_new(context, options.name.toUtf8().constData(), &options.spec, nullptr);
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, &PulseRecordStream::readCallback, this);
    pa_stream_set_state_callback(m_stream, &PulseRecordStream::stateCallback, this);
    if (options.sinkInput)
        pa_stream_set_monitor_stream(m_stream, *options.sinkInput);

    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize =
        uint32_t(pa_usec_to_bytes(pa_usec_t(options.fragment.count()) * 1000, &options.spec));
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (options.followDeviceFormat)
        flags |= PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS;
    if (options.sinkInput)
        flags |= PA_STREAM_DONT_MOVE;
    const QByteArray device = options.device.toUtf8();
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes,
                                 pa_stream_flags_t(flags)) < 0) {
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
}

PulseRecordStream::~PulseRecordStream()
{
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

void PulseRecordStream::setCorked(bool corked)
{
    if (!m_stream)
        return;
    if (pa_operation *operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(operation);
}

bool PulseRecordStream::isGood() const
{
    return m_stream && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
}

bool PulseRecordStream::isReady() const
{
    return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

pa_sample_spec PulseRecordStream::sampleSpec() const
{
    return *pa_stream_get_sample_spec(m_stream);
}

uint32_t PulseRecordStream::deviceIndex() const
{
    return pa_stream_get_device_index(m_stream);
}

void PulseRecordStream::readCallback(pa_stream *stream, size_t, void *self)
{
    auto *that = static_cast<PulseRecordStream *>(self);
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A null pointer with a length is a hole in the stream: nothing to hand on.
        if (data && that->m_onData)
            that->m_onData(data, bytes);
        pa_stream_drop(stream);
    }
}

void PulseRecordStream::stateCallback(pa_stream *stream, void *self)
{
    auto *that = static_cast<PulseRecordStream *>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!that->m_onState)
        return;
    if (state == PA_STREAM_READY)
        that->m_onState(true);
    else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        that->m_onState(false);
}

} // namespace quelton::pulse
