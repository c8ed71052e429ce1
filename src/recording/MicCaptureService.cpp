#include "MicCaptureService.h"

#include "platform/desktop/PermissionProbes.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseMainloop.h"
#include "platform/pulse/PulseRecordStream.h"

#include <QHash>

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quelton {

namespace {

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

// The PulseAudio side. Everything below the constructor runs with the loop
// locked: on the loop thread (callbacks) or from the GUI thread under the lock.
class MicCaptureService::Session
{
public:
    explicit Session(MicCaptureService &service)
        : m_service(service), m_loop("quelt.miccapture"), m_context(m_loop, QStringLiteral("Quelton"))
    {
        pulse::PulseIntrospection introspection(m_context);
        for (const pulse::PulseSource &source : introspection.sources())
            m_sources.insert(source.index, source);
        m_defaultSourceName = introspection.serverInfo().defaultSourceName;
        m_context.subscribe(
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            [this](pa_subscription_event_type_t type, uint32_t index) { handleEvent(type, index); });
    }

    ~Session()
    {
        pulse::PulseLocker lock(m_loop);
        m_stream.reset();
    }

    pulse::PulseMainloop &loop() { return m_loop; }

    // Starts (or resumes) recording. Throws MicCaptureError.
    void start()
    {
        pulse::PulseLocker lock(m_loop);
        if (m_stream && !m_stream->isGood())
            m_stream.reset();
        if (!m_stream) {
            const auto microphone = chooseMicrophone();
            if (!microphone)
                throw MicCaptureError(MicCaptureError::Kind::noMicrophoneAvailable);
            if (!openStream(*microphone))
                throw MicCaptureError(MicCaptureError::Kind::cannotAddInput);
        } else {
            cork(false);
        }
        m_service.m_isRecording = true;
        print(QStringLiteral("🎤 Microphone capture started"));
    }

    void stop()
    {
        pulse::PulseLocker lock(m_loop);
        if (!m_service.m_isRecording)
            return;
        if (m_stream)
            cork(true);
        m_service.m_isRecording = false;
        print(QStringLiteral("🎤 Microphone capture stopped"));
    }

private:
    std::optional<pulse::PulseSource> chooseMicrophone() const
    {
        QList<pulse::PulseSource> sources = m_sources.values();
        std::sort(sources.begin(), sources.end(),
                  [](const auto &a, const auto &b) { return a.index < b.index; });
        return pulse::PulseIntrospection::chooseMicrophone(sources, m_defaultSourceName);
    }

    // Replaces the stream (there is never more than one). False when the
    // server refused the new one.
    bool openStream(const pulse::PulseSource &source)
    {
        m_stream.reset();
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton microphone");
        options.spec = {PA_SAMPLE_FLOAT32NE, 48000, 2};
        options.device = source.name;
        options.followDeviceFormat = true;
        m_stream = std::make_unique<pulse::PulseRecordStream>(
            m_context.get(), options, [this](const void *data, size_t bytes) { handleData(data, bytes); },
            [this](bool ready) {
                if (ready)
                    m_spec = m_stream->sampleSpec();
            });
        if (!m_stream->isGood()) {
            m_stream.reset();
            return false;
        }
        return true;
    }

    void cork(bool paused)
    {
        // Corking keeps the stream and its device; data stops while paused.
        if (pa_stream *stream = m_stream->get()) {
            if (pa_operation *operation = pa_stream_cork(stream, paused ? 1 : 0, nullptr, nullptr))
                pa_operation_unref(operation);
        }
    }

    void handleData(const void *data, size_t bytes)
    {
        if (!m_service.m_isRecording || m_spec.channels == 0)
            return;
        AudioSampleBuffer buffer;
        buffer.format = AudioSampleFormat::f32;
        buffer.sampleRate = int(m_spec.rate);
        buffer.channels = m_spec.channels;
        buffer.frameCount = int64_t(bytes / (sizeof(float) * m_spec.channels));
        buffer.data = QByteArray(static_cast<const char *>(data), qsizetype(bytes));
        buffer.presentationTime = std::chrono::steady_clock::now().time_since_epoch();
        m_service.deliver(buffer);
    }

    void handleEvent(pa_subscription_event_type_t type, uint32_t index)
    {
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            release(pa_context_get_server_info(m_context.get(), &Session::serverInfoCallback, this));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            const auto removed = m_sources.take(index);
            if (removed.name.isEmpty() || removed.isMonitor)
                return; // not a microphone
            print(QStringLiteral("⚠️ Audio device disconnected: ") + removed.description);
            if (m_service.m_isRecording)
                switchToFallbackMicrophone();
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            release(pa_context_get_source_info_by_index(m_context.get(), index, &Session::sourceInfoCallback,
                                                        this));
        }
    }

    void switchToFallbackMicrophone()
    {
        m_stream.reset();
        const auto microphone = chooseMicrophone();
        if (!microphone) {
            print(QStringLiteral("❌ No fallback microphone available"));
            return;
        }
        if (!openStream(*microphone)) {
            print(QStringLiteral("❌ Failed to switch to fallback: ") +
                  QString::fromUtf8(pa_strerror(pa_context_errno(m_context.get()))));
            return;
        }
        print(QStringLiteral("✅ Switched to fallback microphone: ") + microphone->description);
    }

    static void release(pa_operation *operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    static void serverInfoCallback(pa_context *, const pa_server_info *info, void *self)
    {
        if (info && info->default_source_name)
            static_cast<Session *>(self)->m_defaultSourceName = QString::fromUtf8(info->default_source_name);
    }

    static void sourceInfoCallback(pa_context *, const pa_source_info *info, int eol, void *self)
    {
        if (eol || !info)
            return;
        static_cast<Session *>(self)->m_sources.insert(
            info->index, {info->index, QString::fromUtf8(info->name),
                          QString::fromUtf8(info->description ? info->description : info->name),
                          info->monitor_of_sink != PA_INVALID_INDEX});
    }

    MicCaptureService &m_service;
    pulse::PulseMainloop m_loop;
    pulse::PulseContext m_context;
    std::unique_ptr<pulse::PulseRecordStream> m_stream;
    pa_sample_spec m_spec{};
    QHash<uint32_t, pulse::PulseSource> m_sources; // the server's sources, kept current by events
    QString m_defaultSourceName;
};

MicCaptureService::MicCaptureService(QObject *parent) : QObject(parent) {}

MicCaptureService::~MicCaptureService()
{
    m_session.reset();
    print(QStringLiteral("⚰️ MicCaptureService deinit"));
}

void MicCaptureService::setDelegate(MicCaptureDelegate *delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void MicCaptureService::startCapture()
{
    if (!m_session) {
        try {
            m_session = std::make_unique<Session>(*this);
        } catch (const pulse::PulseError &) {
            // No sound server means no microphone to record.
            throw MicCaptureError(MicCaptureError::Kind::noMicrophoneAvailable);
        }
    }
    m_session->start();
}

void MicCaptureService::stopCapture()
{
    if (m_session)
        m_session->stop();
}

void MicCaptureService::deliver(const AudioSampleBuffer &buffer)
{
    std::lock_guard lock(m_delegateMutex);
    if (m_delegate)
        m_delegate->handleMicSampleBuffer(buffer);
}

} // namespace quelton
