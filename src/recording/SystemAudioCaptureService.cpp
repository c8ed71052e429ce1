#include "SystemAudioCaptureService.h"

#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseMainloop.h"
#include "platform/pulse/PulseRecordStream.h"
#include "store/DebugLog.h"

#include <QHash>
#include <QMetaObject>
#include <QSet>

#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace quelton {

namespace {

constexpr uint32_t OutputRate = 48000;
constexpr int OutputChannels = 2;
constexpr pa_usec_t MixInterval = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t MixDelay = 150 * PA_USEC_PER_MSEC;
// A stream that runs ahead of the mixer by more than this loses its oldest audio.
constexpr size_t MaxQueuedFrames = OutputRate / 2;
constexpr uint32_t FallbackKey = PA_INVALID_INDEX;

} // namespace

// The PulseAudio side; every member is used with the loop locked.
class SystemAudioCaptureService::Session
{
public:
    explicit Session(SystemAudioCaptureService &service)
        : m_service(service), m_loop("quelt.sysaudio"), m_context(m_loop, QStringLiteral("Quelton"))
    {
        m_context.setFailureHandler([this] { handleServerLost(); });
        m_context.subscribe(
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
            [this](pa_subscription_event_type_t type, uint32_t index) { handleEvent(type, index); });
        pulse::PulseIntrospection introspection(m_context);
        const auto sinks = introspection.sinks();
        const auto inputs = introspection.sinkInputs();

        pulse::PulseLocker lock(m_loop);
        for (const pulse::PulseSink &sink : sinks)
            m_sinkMonitors.insert(sink.index, sink.monitorSourceIndex);
        if (qEnvironmentVariable("QUELTON_SYSTEM_AUDIO_FALLBACK") == QLatin1String("1")) {
            enterFallback(QStringLiteral("forced by QUELTON_SYSTEM_AUDIO_FALLBACK"));
        } else {
            for (const pulse::PulseSinkInput &input : inputs)
                addInput(input.index, input.sink, input.processId);
        }
        m_start = pa_rtclock_now();
        m_timer =
            pa_context_rttime_new(m_context.get(), m_start + MixInterval, &Session::timerCallback, this);
    }

    ~Session()
    {
        pulse::PulseLocker lock(m_loop);
        if (m_timer)
            m_loop.api()->time_free(m_timer);
        m_inputs.clear();
    }

private:
    struct Input
    {
        std::unique_ptr<pulse::PulseRecordStream> stream;
        uint32_t sink = PA_INVALID_INDEX;
        // Interleaved stereo waiting for the mixer: samples before
        // `queuedStart` are already mixed (dropped in bulk, not one by one).
        std::vector<float> queued;
        size_t queuedStart = 0;

        size_t queuedFrames() const { return (queued.size() - queuedStart) / OutputChannels; }
        void consume(size_t frames)
        {
            queuedStart += frames * OutputChannels;
            if (queuedStart * 2 >= queued.size()) {
                queued.erase(queued.begin(), queued.begin() + std::ptrdiff_t(queuedStart));
                queuedStart = 0;
            }
        }
        bool wasReady = false;
        bool failed = false;
    };

    void addInput(uint32_t index, uint32_t sink, uint32_t processId)
    {
        if (m_fallback || m_lost)
            return;
        if (processId == uint32_t(getpid()))
            return; // our own playback is never recorded
        auto existing = m_inputs.find(index);
        if (existing != m_inputs.end() && existing->second.sink == sink && !existing->second.failed)
            return;
        const auto monitor = m_sinkMonitors.constFind(sink);
        if (monitor == m_sinkMonitors.constEnd()) {
            // A sink we have not heard of yet: learn it, then look again.
            m_pendingInputs.insert(index);
            release(
                pa_context_get_sink_info_by_index(m_context.get(), sink, &Session::sinkInfoCallback, this));
            return;
        }
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton system audio");
        options.spec = {PA_SAMPLE_FLOAT32NE, OutputRate, OutputChannels};
        options.device = QString::number(*monitor);
        options.sinkInput = index;
        // One delivery per mixing round: fewer wake-ups, and the mixer's
        // delay still covers it.
        options.fragment = std::chrono::milliseconds(40);
        Input input;
        input.sink = sink;
        input.stream = makeStream(index, options);
        if (!input.stream->isGood()) {
            enterFallback(QStringLiteral("the server refused a per-application stream"));
            return;
        }
        m_inputs[index] = std::move(input);
        m_service.m_capturedStreams = int(m_inputs.size());
    }

    std::unique_ptr<pulse::PulseRecordStream> makeStream(uint32_t key,
                                                         const pulse::PulseRecordStream::Options &options)
    {
        return std::make_unique<pulse::PulseRecordStream>(
            m_context.get(), options,
            [this, key](const void *data, size_t bytes) {
                auto it = m_inputs.find(key);
                if (it == m_inputs.end())
                    return;
                const auto *samples = static_cast<const float *>(data);
                it->second.queued.insert(it->second.queued.end(), samples, samples + bytes / sizeof(float));
            },
            [this, key](bool ready) {
                auto it = m_inputs.find(key);
                if (it == m_inputs.end())
                    return;
                if (ready) {
                    it->second.wasReady = true;
                    return;
                }
                it->second.failed = true;
                if (!it->second.wasReady && key != FallbackKey) {
                    // Failed before it ever ran: if the sink-input still exists,
                    // the server cannot record single streams.
                    release(pa_context_get_sink_input_info(m_context.get(), key,
                                                           &Session::failedInputCallback, this));
                }
            });
    }

    void enterFallback(const QString &why)
    {
        if (m_fallback)
            return;
        m_fallback = true;
        m_inputs.clear();
        debugLog(QStringLiteral("[SysAudioSvc] ⚠️ Recording the default output's monitor (") + why +
                 QStringLiteral("); Quelton's own sound is included"));
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton system audio");
        options.spec = {PA_SAMPLE_FLOAT32NE, OutputRate, OutputChannels};
        options.device = QStringLiteral("@DEFAULT_MONITOR@");
        Input input;
        input.stream = makeStream(FallbackKey, options);
        m_inputs[FallbackKey] = std::move(input);
        m_service.m_usesFallback = true;
        m_service.m_capturedStreams = 0;
    }

    void handleEvent(pa_subscription_event_type_t type, uint32_t index)
    {
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
                m_sinkMonitors.remove(index);
            else
                release(pa_context_get_sink_info_by_index(m_context.get(), index, &Session::sinkInfoCallback,
                                                          this));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                if (m_inputs.erase(index) > 0)
                    m_service.m_capturedStreams = int(m_inputs.size());
            } else {
                release(pa_context_get_sink_input_info(m_context.get(), index, &Session::inputInfoCallback,
                                                       this));
            }
        }
    }

    void mix()
    {
        // Streams that failed and were not replaced are dropped here, outside
        // their own callbacks.
        for (auto it = m_inputs.begin(); it != m_inputs.end();)
            it = it->second.failed ? m_inputs.erase(it) : std::next(it);
        if (!m_fallback)
            m_service.m_capturedStreams = int(m_inputs.size());

        const pa_usec_t now = pa_rtclock_now();
        if (now < m_start + MixDelay)
            return;
        const int64_t target = int64_t((now - m_start - MixDelay) * OutputRate / PA_USEC_PER_SEC);
        const int64_t due = target - m_framesEmitted;
        if (due <= 0)
            return;
        // Mixed straight into the buffer handed on: no second copy.
        QByteArray data(qsizetype(due * OutputChannels * qsizetype(sizeof(float))), Qt::Uninitialized);
        float *mixed = reinterpret_cast<float *>(data.data());
        std::fill(mixed, mixed + due * OutputChannels, 0.0f);
        for (auto &[key, input] : m_inputs) {
            const size_t frames = std::min<size_t>(size_t(due), input.queuedFrames());
            const float *queued = input.queued.data() + input.queuedStart;
            for (size_t i = 0; i < frames * OutputChannels; ++i)
                mixed[i] += queued[i];
            input.consume(frames);
            const size_t left = input.queuedFrames();
            if (left > MaxQueuedFrames)
                input.consume(left - MaxQueuedFrames);
        }
        for (int64_t i = 0; i < due * OutputChannels; ++i)
            mixed[i] = std::clamp(mixed[i], -1.0f, 1.0f);

        AudioSampleBuffer buffer;
        buffer.format = AudioSampleFormat::f32;
        buffer.sampleRate = int(OutputRate);
        buffer.channels = OutputChannels;
        buffer.frameCount = due;
        buffer.data = std::move(data);
        buffer.presentationTime =
            std::chrono::microseconds(m_start + MixDelay) +
            std::chrono::microseconds(m_framesEmitted * int64_t(PA_USEC_PER_SEC) / OutputRate);
        m_framesEmitted += due;
        m_service.post(buffer);
    }

    void handleServerLost()
    {
        if (m_lost)
            return;
        m_lost = true;
        m_service.postError(CaptureError(CaptureError::Kind::audioServerUnavailable,
                                         QStringLiteral("The PulseAudio server went away")));
    }

    static void release(pa_operation *operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    static void timerCallback(pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *self)
    {
        auto *that = static_cast<Session *>(self);
        if (that->m_lost)
            return;
        that->mix();
        pa_context_rttime_restart(that->m_context.get(), event, pa_rtclock_now() + MixInterval);
    }

    static void inputInfoCallback(pa_context *, const pa_sink_input_info *info, int eol, void *self)
    {
        if (eol || !info)
            return;
        const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        static_cast<Session *>(self)->addInput(info->index, info->sink, pid ? QByteArray(pid).toUInt() : 0);
    }

    static void failedInputCallback(pa_context *, const pa_sink_input_info *info, int eol, void *self)
    {
        if (eol || !info)
            return; // the application simply went away
        static_cast<Session *>(self)->enterFallback(QStringLiteral("a per-application stream failed"));
    }

    static void sinkInfoCallback(pa_context *context, const pa_sink_info *info, int eol, void *self)
    {
        auto *that = static_cast<Session *>(self);
        if (eol || !info)
            return;
        that->m_sinkMonitors.insert(info->index, info->monitor_source);
        const QSet<uint32_t> pending = std::exchange(that->m_pendingInputs, {});
        for (uint32_t input : pending)
            release(pa_context_get_sink_input_info(context, input, &Session::inputInfoCallback, that));
    }

    SystemAudioCaptureService &m_service;
    pulse::PulseMainloop m_loop;
    pulse::PulseContext m_context;
    QHash<uint32_t, uint32_t> m_sinkMonitors; // sink index -> its monitor source index
    QSet<uint32_t> m_pendingInputs;           // waiting for their sink's details
    std::map<uint32_t, Input> m_inputs;       // by sink-input index (FallbackKey: the monitor)
    pa_time_event *m_timer = nullptr;
    pa_usec_t m_start = 0;
    int64_t m_framesEmitted = 0;
    bool m_fallback = false;
    bool m_lost = false;
};

SystemAudioCaptureService::SystemAudioCaptureService(QObject *parent) : QObject(parent) {}

SystemAudioCaptureService::~SystemAudioCaptureService() = default;

void SystemAudioCaptureService::setDelegate(SystemAudioCaptureDelegate *delegate)
{
    m_delegate = delegate;
}

void SystemAudioCaptureService::startCapture()
{
    debugLog(QStringLiteral("[SysAudioSvc] Starting dedicated system audio stream..."));
    if (m_session)
        return;
    try {
        m_session = std::make_unique<Session>(*this);
    } catch (const pulse::PulseError &error) {
        throw CaptureError(CaptureError::Kind::audioServerUnavailable, error.text());
    }
    debugLog(QStringLiteral("[SysAudioSvc] ✅ Stream started (48kHz Stereo)"));
}

void SystemAudioCaptureService::stopCapture()
{
    debugLog(QStringLiteral("[SysAudioSvc] Stopping stream..."));
    m_session.reset();
    m_usesFallback = false;
    m_capturedStreams = 0;
    debugLog(QStringLiteral("[SysAudioSvc] Stream stopped"));
}

void SystemAudioCaptureService::post(const AudioSampleBuffer &buffer)
{
    QMetaObject::invokeMethod(
        this,
        [this, buffer] {
            if (m_delegate)
                m_delegate->handleSystemAudioSampleBuffer(buffer);
        },
        Qt::QueuedConnection);
}

void SystemAudioCaptureService::postError(const CaptureError &error)
{
    debugLog(QStringLiteral("[SysAudioSvc] ❌ Stream error: ") + error.localizedDescription());
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (m_delegate)
                m_delegate->handleSystemAudioError(error);
        },
        Qt::QueuedConnection);
}

} // namespace quelton
