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
#include <cmath>
#include <map>
#include <vector>

namespace quelton {

namespace {

constexpr uint32_t OutputRate = 48000;
constexpr int OutputChannels = 2;
constexpr pa_usec_t MixInterval = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t MixDelay = 150 * PA_USEC_PER_MSEC;
// A stream that runs ahead of the mixer by more than this loses its oldest
// audio. An output renders up to its whole latency (two seconds for some) at
// once when a stream starts; that burst is sound to keep, played out at the
// mixer's pace.
constexpr size_t MaxQueuedFrames = OutputRate * 3;
// What a standing-by monitor keeps: as much as an output renders at once.
constexpr size_t StandbyFrames = OutputRate * 5 / 2;
// A monitor that delivers nothing this long after it became ready belongs
// to an output stuck in a long render block (see restartStalledOutputs).
constexpr pa_usec_t StallTimeout = 150 * PA_USEC_PER_MSEC;

// What a recording stream records: a whole output's monitor, one
// application's stream (only while Quelton itself plays), or the default
// monitor as the last resort.
enum class StreamKind : uint64_t
{
    sinkMonitor = 1,
    singleInput = 2,
    fallback = 3,
};
using StreamKey = uint64_t;
constexpr StreamKey keyOf(StreamKind kind, uint32_t index)
{
    return (uint64_t(kind) << 32) | index;
}
constexpr StreamKind kindOf(StreamKey key)
{
    return StreamKind(key >> 32);
}
constexpr uint32_t indexOf(StreamKey key)
{
    return uint32_t(key & 0xffffffffu);
}

} // namespace

// The PulseAudio side; every member is used with the loop locked.
//
// While Quelton plays nothing, the monitor of the default output records
// continuously (it holds nothing of ours), and the monitor of any other
// output while another application's stream plays on it: a stream that
// starts is heard from its first buffer, and a stream moved to another
// output is heard on both sides of the move. While Quelton's own playback
// runs, each other application's stream is recorded on its own instead, so
// our sound stays out. A switch starts the new streams first and retires the
// old ones once every new stream delivers, trimming the overlap, so the
// switch leaves neither a gap nor a doubled stretch.
class SystemAudioCaptureService::Session
{
public:
    explicit Session(SystemAudioCaptureService &service)
        : m_service(service), m_loop("quelt.sysaudio"), m_context(m_loop, QStringLiteral("Quelton"))
    {
        m_context.setFailureHandler([this] { handleServerLost(); });
        m_context.subscribe(
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                   PA_SUBSCRIPTION_MASK_SERVER),
            [this](pa_subscription_event_type_t type, uint32_t index) { handleEvent(type, index); });
        pulse::PulseIntrospection introspection(m_context);
        const pulse::PulseServerInfo server = introspection.serverInfo();
        const auto sinks = introspection.sinks();
        const auto inputs = introspection.sinkInputs();

        pulse::PulseLocker lock(m_loop);
        for (const pulse::PulseSink &sink : sinks)
            learnSink(sink.index, sink.name, sink.monitorSourceIndex);
        m_defaultSinkName = server.defaultSinkName;
        for (const pulse::PulseSinkInput &input : inputs)
            m_playing[input.index] = Playing{input.sink, input.processId == uint32_t(getpid())};
        if (qEnvironmentVariable("QUELTON_SYSTEM_AUDIO_FALLBACK") == QLatin1String("1"))
            enterFallback(QStringLiteral("forced by QUELTON_SYSTEM_AUDIO_FALLBACK"));
        else
            reconcile();
        m_start = pa_rtclock_now();
        m_timer =
            pa_context_rttime_new(m_context.get(), m_start + MixInterval, &Session::timerCallback, this);
    }

    ~Session()
    {
        pulse::PulseLocker lock(m_loop);
        if (m_timer)
            m_loop.api()->time_free(m_timer);
        m_streams.clear();
    }

private:
    struct Playing
    {
        uint32_t sink = PA_INVALID_INDEX;
        bool own = false;
    };

    struct Input
    {
        std::unique_ptr<pulse::PulseRecordStream> stream;
        // Interleaved stereo waiting for the mixer: samples before
        // `queuedStart` are already mixed (dropped in bulk, not one by one).
        std::vector<float> queued;
        size_t queuedStart = 0;
        int64_t framesReceived = 0;
        uint32_t sink = PA_INVALID_INDEX; // the output whose monitor it records
        // Replaced: still recording until its replacements deliver.
        bool retiring = false;
        int64_t framesAtSwitch = 0;
        // Retired: takes no more data and leaves once its queue is mixed.
        bool retired = false;
        // Standing by: records, but is not mixed; keeps only its newest audio.
        bool standby = false;
        bool wasReady = false;
        pa_usec_t readyAt = 0;
        bool failed = false;

        size_t queuedFrames() const { return (queued.size() - queuedStart) / OutputChannels; }
        // What a monitor held while standing by, up to the first sound: an
        // idle output's silence would only delay what follows. The newest
        // `keep` frames stay, so a stream that starts playing out beside the
        // others lines up with their audio of the same moment.
        void dropLeadingSilence(size_t keep)
        {
            size_t silent = 0;
            const size_t droppable = queuedFrames() > keep ? queuedFrames() - keep : 0;
            while (silent < droppable && std::abs(queued[queuedStart + silent * OutputChannels]) < 1e-4f &&
                   std::abs(queued[queuedStart + silent * OutputChannels + 1]) < 1e-4f)
                ++silent;
            consume(silent);
        }
        void consume(size_t frames)
        {
            queuedStart += std::min(frames * OutputChannels, queued.size() - queuedStart);
            if (queuedStart * 2 >= queued.size()) {
                queued.erase(queued.begin(), queued.begin() + std::ptrdiff_t(queuedStart));
                queuedStart = 0;
            }
        }
    };

    void learnSink(uint32_t index, const QString &name, uint32_t monitor)
    {
        m_sinkMonitors.insert(index, monitor);
        m_sinkNames.insert(index, name);
    }

    std::optional<uint32_t> defaultSink() const
    {
        for (auto it = m_sinkNames.cbegin(); it != m_sinkNames.cend(); ++it) {
            if (it.value() == m_defaultSinkName)
                return it.key();
        }
        return std::nullopt;
    }

    // The streams wanted now, from what plays where and whether we play.
    bool ownPlays() const
    {
        for (const auto &[index, playing] : m_playing) {
            if (playing.own)
                return true;
        }
        return false;
    }

    QSet<StreamKey> wantedStreams() const
    {
        QSet<StreamKey> wanted;
        const bool ownPlays = this->ownPlays();
        for (const auto &[index, playing] : m_playing) {
            if (playing.own || !m_sinkMonitors.contains(playing.sink))
                continue;
            wanted.insert(ownPlays ? keyOf(StreamKind::singleInput, index)
                                   : keyOf(StreamKind::sinkMonitor, playing.sink));
        }
        if (!ownPlays) {
            if (const std::optional<uint32_t> sink = defaultSink(); sink && m_sinkMonitors.contains(*sink))
                wanted.insert(keyOf(StreamKind::sinkMonitor, *sink));
        }
        return wanted;
    }

    // How much of the mixed streams is waiting to be mixed: a stream joining
    // the mix keeps as much of its newest audio, which covers the same time.
    size_t mixerBacklog() const
    {
        size_t backlog = 0;
        for (const auto &[key, input] : m_streams) {
            if (!input.standby && !input.retired && !input.retiring)
                backlog = std::max(backlog, input.queuedFrames());
        }
        return backlog;
    }

    void reconcile()
    {
        if (m_fallback || m_lost)
            return;
        const QSet<StreamKey> wanted = wantedStreams();
        const size_t backlog = mixerBacklog();
        // Every other output's monitor stands by, unmixed: a stream moved
        // there is heard from the first buffer the output renders for it.
        if (!ownPlays()) {
            for (auto it = m_sinkMonitors.cbegin(); it != m_sinkMonitors.cend(); ++it) {
                const StreamKey key = keyOf(StreamKind::sinkMonitor, it.key());
                if (wanted.contains(key) || m_streams.count(key))
                    continue;
                if (!openStream(key))
                    return;
                m_streams[key].standby = true;
            }
        }
        for (StreamKey key : wanted) {
            auto existing = m_streams.find(key);
            if (existing != m_streams.end() && !existing->second.failed && !existing->second.retired) {
                existing->second.retiring = false; // wanted again before it left
                if (std::exchange(existing->second.standby, false))
                    existing->second.dropLeadingSilence(backlog);
                continue;
            }
            if (existing != m_streams.end())
                m_streams.erase(existing);
            if (!openStream(key))
                return; // fell back
        }
        for (auto &[key, input] : m_streams) {
            if (wanted.contains(key) || input.retiring || input.retired || input.standby)
                continue;
            if (kindOf(key) == StreamKind::sinkMonitor && !ownPlays() &&
                m_sinkMonitors.contains(indexOf(key))) {
                input.standby = true; // no longer wanted: back to standing by
                continue;
            }
            input.retiring = true;
            input.framesAtSwitch = input.framesReceived;
        }
        retireReplaced();
        updateCounts();
    }

    // Old streams leave once every wanted stream has delivered; the new
    // streams' first frames that the old ones also recorded are dropped.
    void retireReplaced()
    {
        int64_t overlap = 0;
        bool anyRetiring = false;
        for (const auto &[key, input] : m_streams) {
            if (input.retiring && !input.retired) {
                anyRetiring = true;
                overlap = std::max(overlap, input.framesReceived - input.framesAtSwitch);
            } else if (!input.retired && !input.standby && !input.failed && input.framesReceived == 0) {
                return; // a replacement has not delivered yet
            }
        }
        if (!anyRetiring)
            return;
        for (auto &[key, input] : m_streams) {
            if (input.retiring) {
                input.retiring = false;
                input.retired = true;
            } else if (!input.retired && !input.standby && input.framesAtSwitch == 0) {
                input.consume(std::min<size_t>(size_t(overlap), input.queuedFrames()));
                input.framesAtSwitch = -1; // trimmed once
            }
        }
    }

    bool openStream(StreamKey key)
    {
        const uint32_t index = indexOf(key);
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton system audio");
        options.spec = {PA_SAMPLE_FLOAT32NE, OutputRate, OutputChannels};
        // One delivery per mixing round: fewer wake-ups, and the mixer's
        // delay still covers it.
        options.fragment = std::chrono::milliseconds(40);
        if (kindOf(key) == StreamKind::sinkMonitor) {
            options.device = QString::number(m_sinkMonitors.value(index));
        } else {
            options.device = QString::number(m_sinkMonitors.value(m_playing.at(index).sink));
            options.sinkInput = index;
        }
        Input input;
        input.sink = kindOf(key) == StreamKind::sinkMonitor ? index : m_playing.at(index).sink;
        input.stream = makeStream(key, options);
        if (!input.stream->isGood()) {
            enterFallback(QStringLiteral("the server refused a recording stream"));
            return false;
        }
        m_streams[key] = std::move(input);
        return true;
    }

    std::unique_ptr<pulse::PulseRecordStream> makeStream(StreamKey key,
                                                         const pulse::PulseRecordStream::Options &options)
    {
        return std::make_unique<pulse::PulseRecordStream>(
            m_context.get(), options,
            [this, key](const void *data, size_t bytes) {
                auto it = m_streams.find(key);
                if (it == m_streams.end() || it->second.retired)
                    return;
                const auto *samples = static_cast<const float *>(data);
                Input &input = it->second;
                const bool first = input.framesReceived == 0;
                input.queued.insert(input.queued.end(), samples, samples + bytes / sizeof(float));
                input.framesReceived += int64_t(bytes / sizeof(float) / OutputChannels);
                if (first)
                    retireReplaced();
            },
            [this, key](bool ready) {
                auto it = m_streams.find(key);
                if (it == m_streams.end())
                    return;
                if (ready) {
                    it->second.wasReady = true;
                    it->second.readyAt = pa_rtclock_now();
                    return;
                }
                it->second.failed = true;
                if (!it->second.wasReady && kindOf(key) == StreamKind::singleInput) {
                    // Failed before it ever ran: if the sink-input still exists,
                    // the server cannot record single streams.
                    release(pa_context_get_sink_input_info(m_context.get(), indexOf(key),
                                                           &Session::failedInputCallback, this));
                }
            });
    }

    void enterFallback(const QString &why)
    {
        if (m_fallback)
            return;
        m_fallback = true;
        m_streams.clear();
        debugLog(QStringLiteral("[SysAudioSvc] ⚠️ Recording the default output's monitor (") + why +
                 QStringLiteral("); Quelton's own sound is included"));
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton system audio");
        options.spec = {PA_SAMPLE_FLOAT32NE, OutputRate, OutputChannels};
        options.device = QStringLiteral("@DEFAULT_MONITOR@");
        const StreamKey key = keyOf(StreamKind::fallback, 0);
        Input input;
        input.stream = makeStream(key, options);
        m_streams[key] = std::move(input);
        m_service.m_usesFallback = true;
        m_service.m_capturedStreams = 0;
    }

    void updateCounts()
    {
        int others = 0;
        for (const auto &[index, playing] : m_playing)
            others += playing.own ? 0 : 1;
        m_service.m_capturedStreams = m_fallback ? 0 : others;
    }

    void handleEvent(pa_subscription_event_type_t type, uint32_t index)
    {
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                m_sinkMonitors.remove(index);
                m_sinkNames.remove(index);
                m_streams.erase(keyOf(StreamKind::sinkMonitor, index));
                reconcile();
            } else {
                release(pa_context_get_sink_info_by_index(m_context.get(), index, &Session::sinkInfoCallback,
                                                          this));
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                m_playing.erase(index);
                m_streams.erase(keyOf(StreamKind::singleInput, index));
                reconcile();
            } else {
                release(pa_context_get_sink_input_info(m_context.get(), index, &Session::inputInfoCallback,
                                                       this));
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            release(pa_context_get_server_info(m_context.get(), &Session::serverInfoCallback, this));
        }
    }

    void mix()
    {
        // Streams that failed, and retired streams whose audio is all mixed,
        // leave here, outside their own callbacks.
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            const bool done = it->second.failed || (it->second.retired && it->second.queuedFrames() == 0);
            it = done ? m_streams.erase(it) : std::next(it);
        }

        const pa_usec_t now = pa_rtclock_now();
        restartStalledOutputs(now);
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
        for (auto &[key, input] : m_streams) {
            if (input.standby) {
                const size_t left = input.queuedFrames();
                if (left > StandbyFrames)
                    input.consume(left - StandbyFrames);
                continue;
            }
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

    // An output that nothing asked for a short latency renders two seconds
    // ahead at a time and keeps doing so until that block runs out, even after
    // our monitor asked for short blocks. A stream moved onto it meanwhile
    // loses what the output cannot take back (up to those two seconds), and
    // its monitor hands us nothing. Restarting the idle output's clock (a
    // suspend and resume while nothing plays on it) makes it render in our
    // short blocks at once.
    void restartStalledOutputs(pa_usec_t now)
    {
        for (auto &[key, input] : m_streams) {
            if (kindOf(key) != StreamKind::sinkMonitor || !input.wasReady || input.framesReceived > 0 ||
                now - input.readyAt < StallTimeout || m_restartedSinks.contains(input.sink) ||
                playsOn(input.sink))
                continue;
            m_restartedSinks.insert(input.sink); // once: an output kept suspended stays silent
            debugLog(QStringLiteral(
                         "[SysAudioSvc] Restarting idle output %1 to catch its streams from the first block")
                         .arg(m_sinkNames.value(input.sink)));
            release(pa_context_suspend_sink_by_index(m_context.get(), input.sink, 1, nullptr, nullptr));
            release(pa_context_suspend_sink_by_index(m_context.get(), input.sink, 0, nullptr, nullptr));
        }
    }

    bool playsOn(uint32_t sink) const
    {
        for (const auto &[index, playing] : m_playing) {
            if (playing.sink == sink)
                return true;
        }
        return false;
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

    static void inputInfoCallback(pa_context *context, const pa_sink_input_info *info, int eol, void *self)
    {
        if (eol || !info)
            return;
        auto *that = static_cast<Session *>(self);
        const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const bool own = pid && QByteArray(pid).toUInt() == uint32_t(getpid());
        that->m_playing[info->index] = Playing{info->sink, own};
        if (!that->m_sinkMonitors.contains(info->sink)) {
            // A sink we have not heard of yet: learn it; its answer reconciles.
            release(pa_context_get_sink_info_by_index(context, info->sink, &Session::sinkInfoCallback, that));
            return;
        }
        // A stream that moved is recorded anew on its new output.
        const StreamKey single = keyOf(StreamKind::singleInput, info->index);
        if (auto it = that->m_streams.find(single);
            it != that->m_streams.end() && it->second.sink != info->sink)
            that->m_streams.erase(it);
        that->reconcile();
    }

    static void failedInputCallback(pa_context *, const pa_sink_input_info *info, int eol, void *self)
    {
        if (eol || !info)
            return; // the application simply went away
        static_cast<Session *>(self)->enterFallback(QStringLiteral("a per-application stream failed"));
    }

    static void sinkInfoCallback(pa_context *, const pa_sink_info *info, int eol, void *self)
    {
        auto *that = static_cast<Session *>(self);
        if (eol || !info)
            return;
        that->learnSink(info->index, QString::fromUtf8(info->name), info->monitor_source);
        that->reconcile();
    }

    static void serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
    {
        auto *that = static_cast<Session *>(self);
        if (!info || !info->default_sink_name)
            return;
        const QString name = QString::fromUtf8(info->default_sink_name);
        if (name == that->m_defaultSinkName)
            return;
        that->m_defaultSinkName = name;
        that->reconcile();
    }

    SystemAudioCaptureService &m_service;
    pulse::PulseMainloop m_loop;
    pulse::PulseContext m_context;
    QHash<uint32_t, uint32_t> m_sinkMonitors; // sink index -> its monitor source index
    QHash<uint32_t, QString> m_sinkNames;     // sink index -> its name
    QString m_defaultSinkName;
    std::map<uint32_t, Playing> m_playing; // every sink-input, by index
    std::map<StreamKey, Input> m_streams;  // what is being recorded
    pa_time_event *m_timer = nullptr;
    pa_usec_t m_start = 0;
    int64_t m_framesEmitted = 0;
    bool m_fallback = false;
    bool m_lost = false;
    QSet<uint32_t> m_restartedSinks; // outputs whose clock was restarted once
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
