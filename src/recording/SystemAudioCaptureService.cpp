#include "SystemAudioCaptureService.h"

#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseLoopTimer.h"
#include "platform/pulse/PulseMainloop.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseSinkWatcher.h"
#include "store/DebugLog.h"

#include <QMetaObject>
#include <QSet>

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
using Clock = pulse::PulseLoopTimer::Clock;
using namespace std::chrono_literals;
// The outputs hand their monitors' audio over in blocks of the length we ask
// for (an output holds a block back until it has played it), so a block
// arrives up to one block after its time. Longer blocks mean fewer wakeups,
// for us and for the server; but when a stream ends, its output takes back
// what it rendered ahead for it, up to a block, which the monitor then never
// hands over, so a block must stay well under the loss we accept there.
constexpr std::chrono::milliseconds Fragment = 80ms;
// The mixer's delay covers a block plus the scheduling jitter of a loaded
// machine.
constexpr Clock MixDelay = 230ms;
// The mixer runs when a mixed stream delivers, at most once in this time;
// when none delivers (nothing recorded, an output suspended) a timer runs it
// a little after the next block was due.
constexpr Clock MinMixSpacing = Fragment / 2;
constexpr Clock TimerSlack = Fragment + 30ms;
// What a stream that starts keeps in hand against late blocks.
constexpr Clock LeadIn = MixDelay - Fragment;
// A stream that runs ahead of the mixer by more than this loses its oldest
// audio. An output renders up to its whole latency (two seconds for some) at
// once when a stream starts; that burst is sound to keep, played out at the
// mixer's pace.
constexpr size_t MaxQueuedFrames = OutputRate * 3;
// What a standing-by monitor keeps: as much as an output renders at once.
constexpr size_t StandbyFrames = OutputRate * 5 / 2;
// A monitor that delivers nothing this long after it became ready belongs
// to an output stuck in a long render block (see restartStalledOutputs).
constexpr Clock StallTimeout = Fragment + 150ms;
constexpr uint32_t NoIndex = UINT32_MAX;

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
        m_watcher = std::make_unique<pulse::PulseSinkWatcher>(m_context, [this] { reconcile(); });

        pulse::PulseLocker lock(m_loop);
        m_timer = std::make_unique<pulse::PulseLoopTimer>(m_context, [this] { handleTimer(); });
        m_running = true;
        if (qEnvironmentVariable("QUELTON_SYSTEM_AUDIO_FALLBACK") == QLatin1String("1"))
            enterFallback(QStringLiteral("forced by QUELTON_SYSTEM_AUDIO_FALLBACK"));
        else
            reconcile();
        m_start = pulse::PulseLoopTimer::now();
        m_timer->startAt(m_start + TimerSlack);
    }

    ~Session()
    {
        {
            pulse::PulseLocker lock(m_loop);
            m_running = false;
            m_timer.reset();
            m_streams.clear();
        }
        m_watcher.reset(); // locks the loop itself
    }

private:
    struct Input
    {
        std::unique_ptr<pulse::PulseRecordStream> stream;
        // Interleaved stereo waiting for the mixer: samples before
        // `queuedStart` are already mixed (dropped in bulk, not one by one).
        std::vector<float> queued;
        size_t queuedStart = 0;
        int64_t framesReceived = 0;
        uint32_t sink = NoIndex; // the output whose monitor it records
        // Replaced: still recording until its replacements deliver.
        bool retiring = false;
        int64_t framesAtSwitch = 0;
        // Retired: takes no more data and leaves once its queue is mixed.
        bool retired = false;
        // Standing by: records, but is not mixed; keeps only its newest audio.
        bool standby = false;
        // Silence played before the queue: a stream that joins the mix with
        // its first block is heard a mixing delay after its audio's time,
        // like the others, instead of at the edge of running dry.
        size_t leadIn = 0;
        bool wasReady = false;
        Clock readyAt{};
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

    bool isOwn(const pulse::PulseSinkInput &input) const { return input.processId == uint32_t(getpid()); }
    bool knowsSink(uint32_t sink) const { return m_watcher->sinks().contains(sink); }

    bool ownPlays() const
    {
        for (const auto &[index, input] : m_watcher->sinkInputs()) {
            if (isOwn(input))
                return true;
        }
        return false;
    }

    bool playsOn(uint32_t sink) const
    {
        for (const auto &[index, input] : m_watcher->sinkInputs()) {
            if (input.sink == sink)
                return true;
        }
        return false;
    }

    // The streams wanted now, from what plays where and whether we play.
    QSet<StreamKey> wantedStreams() const
    {
        QSet<StreamKey> wanted;
        const bool ownPlays = this->ownPlays();
        for (const auto &[index, input] : m_watcher->sinkInputs()) {
            if (isOwn(input) || !knowsSink(input.sink))
                continue;
            wanted.insert(ownPlays ? keyOf(StreamKind::singleInput, index)
                                   : keyOf(StreamKind::sinkMonitor, input.sink));
        }
        if (!ownPlays) {
            if (const std::optional<uint32_t> sink = m_watcher->defaultSink())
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

    // Streams whose output went away are dropped; a single application's
    // stream that moved is recorded anew on its new output, one that ended
    // plays out what it already recorded.
    void dropGoneStreams()
    {
        const auto &inputs = m_watcher->sinkInputs();
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            const uint32_t index = indexOf(it->first);
            bool gone = false;
            if (kindOf(it->first) == StreamKind::sinkMonitor) {
                gone = !knowsSink(index);
            } else if (kindOf(it->first) == StreamKind::singleInput) {
                const auto input = inputs.find(index);
                if (input == inputs.end())
                    it->second.retired = true;
                else
                    gone = input->second.sink != it->second.sink;
            }
            it = gone ? m_streams.erase(it) : std::next(it);
        }
    }

    void reconcile()
    {
        if (!m_running || m_fallback || m_lost)
            return;
        dropGoneStreams();
        const QSet<StreamKey> wanted = wantedStreams();
        const size_t backlog = mixerBacklog();
        const bool ownPlays = this->ownPlays();
        // Every other output's monitor stands by, unmixed: a stream moved
        // there is heard from the first buffer the output renders for it.
        if (!ownPlays) {
            for (const pulse::PulseSink &sink : m_watcher->sinks()) {
                const StreamKey key = keyOf(StreamKind::sinkMonitor, sink.index);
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
            if (kindOf(key) == StreamKind::sinkMonitor && !ownPlays) {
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
        const uint32_t sink =
            kindOf(key) == StreamKind::sinkMonitor ? index : m_watcher->sinkInputs().at(index).sink;
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton system audio");
        options.spec = pulse::PulseRecordStream::float32Spec(OutputRate, OutputChannels);
        options.fragment = Fragment;
        options.device = QString::number(m_watcher->sinks().value(sink).monitorSourceIndex);
        if (kindOf(key) == StreamKind::singleInput)
            options.sinkInput = index;
        Input input;
        input.sink = sink;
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
            [this, key](const void *data, size_t bytes) { receive(key, data, bytes); },
            [this, key](bool ready) { handleStreamState(key, ready); });
    }

    void receive(StreamKey key, const void *data, size_t bytes)
    {
        auto it = m_streams.find(key);
        if (it == m_streams.end() || it->second.retired)
            return;
        const auto *samples = static_cast<const float *>(data);
        Input &input = it->second;
        const bool first = input.framesReceived == 0;
        // A stream that replaces others follows on from their audio instead.
        if (first && !input.standby && !switching())
            input.leadIn = size_t(LeadIn.count() * OutputRate / 1'000'000);
        input.queued.insert(input.queued.end(), samples, samples + bytes / sizeof(float));
        input.framesReceived += int64_t(bytes / sizeof(float) / OutputChannels);
        if (first)
            retireReplaced();
        // Mixing right after a delivery needs no wakeup of its own.
        if (!input.standby && pulse::PulseLoopTimer::now() - m_lastMix >= MinMixSpacing)
            mix(key);
    }

    bool switching() const
    {
        return std::any_of(m_streams.begin(), m_streams.end(),
                           [](const auto &entry) { return entry.second.retiring; });
    }

    void handleStreamState(StreamKey key, bool ready)
    {
        auto it = m_streams.find(key);
        if (it == m_streams.end())
            return;
        if (ready) {
            it->second.wasReady = true;
            it->second.readyAt = pulse::PulseLoopTimer::now();
            return;
        }
        it->second.failed = true;
        if (!it->second.wasReady && kindOf(key) == StreamKind::singleInput) {
            // Failed before it ever ran: if the sink-input still exists, the
            // server cannot record single streams.
            m_watcher->checkSinkInputExists(indexOf(key), [this](bool exists) {
                if (exists)
                    enterFallback(QStringLiteral("a per-application stream failed"));
            });
        }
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
        options.spec = pulse::PulseRecordStream::float32Spec(OutputRate, OutputChannels);
        options.device = QStringLiteral("@DEFAULT_MONITOR@");
        options.fragment = Fragment;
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
        for (const auto &[index, input] : m_watcher->sinkInputs())
            others += isOwn(input) ? 0 : 1;
        m_service.m_capturedStreams = m_fallback ? 0 : others;
    }

    void handleTimer()
    {
        if (!m_lost)
            mix(std::nullopt);
    }

    // `delivering`: the stream whose data callback runs this round, if any.
    void mix(std::optional<StreamKey> delivering)
    {
        m_lastMix = pulse::PulseLoopTimer::now();
        m_timer->startAt(m_lastMix + TimerSlack);

        // Streams that failed, and retired streams whose audio is all mixed,
        // leave here, outside their own callbacks.
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            const bool done = it->first != delivering &&
                              (it->second.failed || (it->second.retired && it->second.queuedFrames() == 0));
            it = done ? m_streams.erase(it) : std::next(it);
        }

        const Clock now = pulse::PulseLoopTimer::now();
        restartStalledOutputs(now);
        if (now < m_start + MixDelay)
            return;
        const int64_t target = (now - m_start - MixDelay).count() * OutputRate / 1'000'000;
        const int64_t due = target - m_framesEmitted;
        if (due <= 0)
            return;
        QByteArray data = mixFrames(size_t(due));
        AudioSampleBuffer buffer;
        buffer.format = AudioSampleFormat::f32;
        buffer.sampleRate = int(OutputRate);
        buffer.channels = OutputChannels;
        buffer.frameCount = due;
        buffer.data = std::move(data);
        buffer.presentationTime = m_start + MixDelay + Clock(m_framesEmitted * 1'000'000 / OutputRate);
        m_framesEmitted += due;
        m_service.post(buffer);
    }

    // The next `frames` of every mixed stream, summed. Mixed straight into the
    // buffer handed on; one stream alone (the usual case) is copied, not summed.
    QByteArray mixFrames(size_t frames)
    {
        QByteArray data(qsizetype(frames * OutputChannels * sizeof(float)), Qt::Uninitialized);
        float *mixed = reinterpret_cast<float *>(data.data());
        int contributing = 0;
        for (auto &[key, input] : m_streams) {
            if (input.standby) {
                const size_t left = input.queuedFrames();
                if (left > StandbyFrames)
                    input.consume(left - StandbyFrames);
                continue;
            }
            const size_t skip = std::min(frames, input.leadIn);
            const size_t available = std::min(frames - skip, input.queuedFrames());
            input.leadIn -= skip;
            if (available == 0)
                continue;
            const float *queued = input.queued.data() + input.queuedStart;
            float *into = mixed + skip * OutputChannels;
            if (contributing++ == 0) {
                std::fill(mixed, into, 0.0f);
                std::copy(queued, queued + available * OutputChannels, into);
                std::fill(into + available * OutputChannels, mixed + frames * OutputChannels, 0.0f);
            } else {
                for (size_t i = 0; i < available * OutputChannels; ++i)
                    into[i] += queued[i];
            }
            input.consume(available);
            const size_t left = input.queuedFrames();
            if (left > MaxQueuedFrames)
                input.consume(left - MaxQueuedFrames);
        }
        if (contributing == 0)
            std::fill(mixed, mixed + frames * OutputChannels, 0.0f);
        if (contributing > 1) {
            for (size_t i = 0; i < frames * OutputChannels; ++i)
                mixed[i] = std::clamp(mixed[i], -1.0f, 1.0f);
        }
        return data;
    }

    // An output that nothing asked for a short latency renders two seconds
    // ahead at a time and keeps doing so until that block runs out, even after
    // our monitor asked for short blocks. A stream moved onto it meanwhile
    // loses what the output cannot take back (up to those two seconds), and
    // its monitor hands us nothing. Restarting the idle output's clock (a
    // suspend and resume while nothing plays on it) makes it render in our
    // short blocks at once. Outputs that are suspended are left alone.
    void restartStalledOutputs(Clock now)
    {
        for (auto &[key, input] : m_streams) {
            if (kindOf(key) != StreamKind::sinkMonitor || !input.wasReady || input.framesReceived > 0 ||
                now - input.readyAt < StallTimeout || m_restartedSinks.contains(input.sink) ||
                m_watcher->sinks().value(input.sink).suspended || playsOn(input.sink))
                continue;
            m_restartedSinks.insert(input.sink); // once per output
            debugLog(QStringLiteral(
                         "[SysAudioSvc] Restarting idle output %1 to catch its streams from the first block")
                         .arg(m_watcher->sinks().value(input.sink).name));
            m_watcher->restartSink(input.sink);
        }
    }

    void handleServerLost()
    {
        if (m_lost)
            return;
        m_lost = true;
        m_service.postError(CaptureError(CaptureError::Kind::audioServerUnavailable,
                                         QStringLiteral("The PulseAudio server went away")));
    }

    SystemAudioCaptureService &m_service;
    pulse::PulseMainloop m_loop;
    pulse::PulseContext m_context;
    std::unique_ptr<pulse::PulseSinkWatcher> m_watcher; // outputs and what plays on them
    std::unique_ptr<pulse::PulseLoopTimer> m_timer;     // the mixing rounds
    std::map<StreamKey, Input> m_streams;               // what is being recorded
    QSet<uint32_t> m_restartedSinks;                    // outputs whose clock was restarted once
    Clock m_start{};
    Clock m_lastMix{};
    int64_t m_framesEmitted = 0;
    bool m_running = false; // set up; the watcher's changes may reconcile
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
