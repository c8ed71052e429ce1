#include "MicCaptureService.h"

#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseMainloop.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseSourceWatcher.h"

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
        : m_service(service), m_loop("quelt.miccapture"), m_context(m_loop, QStringLiteral("Quelton")),
          m_sources(m_context, [this](const pulse::PulseSource &removed) { handleRemoved(removed); })
    {}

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
            const auto microphone = m_sources.chooseMicrophone();
            if (!microphone)
                throw MicCaptureError(MicCaptureError::Kind::noMicrophoneAvailable);
            if (!openStream(*microphone))
                throw MicCaptureError(MicCaptureError::Kind::cannotAddInput);
        } else {
            m_stream->setCorked(false);
        }
        m_service.m_isRecording = true;
        print(QStringLiteral("🎤 Microphone capture started"));
    }

    void stop()
    {
        pulse::PulseLocker lock(m_loop);
        if (!m_service.m_isRecording)
            return;
        // Corking keeps the stream and its device; data stops while paused.
        if (m_stream)
            m_stream->setCorked(true);
        m_service.m_isRecording = false;
        print(QStringLiteral("🎤 Microphone capture stopped"));
    }

private:
    // Replaces the stream (there is never more than one). False when the
    // server refused the new one.
    bool openStream(const pulse::PulseSource &source)
    {
        m_stream.reset();
        pulse::PulseRecordStream::Options options;
        options.name = QStringLiteral("Quelton microphone");
        options.spec = pulse::PulseRecordStream::float32Spec(48000, 2);
        options.device = source.name;
        options.followDeviceFormat = true;
        // Recording needs no low latency: fewer, larger deliveries wake the
        // capture thread and the chunk writer's queue less often.
        options.fragment = std::chrono::milliseconds(200);
        m_stream = std::make_unique<pulse::PulseRecordStream>(
            m_context.get(), options, [this](const void *data, size_t bytes) { handleData(data, bytes); },
            [this](bool ready) {
                if (ready) {
                    m_rate = m_stream->sampleSpec().rate;
                    m_channels = m_stream->sampleSpec().channels;
                }
            });
        if (!m_stream->isGood()) {
            m_stream.reset();
            return false;
        }
        return true;
    }

    void handleData(const void *data, size_t bytes)
    {
        if (!m_service.m_isRecording || m_channels == 0)
            return;
        AudioSampleBuffer buffer;
        buffer.format = AudioSampleFormat::f32;
        buffer.sampleRate = int(m_rate);
        buffer.channels = m_channels;
        buffer.frameCount = int64_t(bytes / (sizeof(float) * m_channels));
        buffer.data = QByteArray(static_cast<const char *>(data), qsizetype(bytes));
        buffer.presentationTime = std::chrono::steady_clock::now().time_since_epoch();
        m_service.deliver(buffer);
    }

    void handleRemoved(const pulse::PulseSource &removed)
    {
        print(QStringLiteral("⚠️ Audio device disconnected: ") + removed.description);
        if (m_service.m_isRecording)
            switchToFallbackMicrophone();
    }

    void switchToFallbackMicrophone()
    {
        m_stream.reset();
        const auto microphone = m_sources.chooseMicrophone();
        if (!microphone) {
            print(QStringLiteral("❌ No fallback microphone available"));
            return;
        }
        if (!openStream(*microphone)) {
            print(QStringLiteral("❌ Failed to switch to fallback: ") + m_context.lastErrorText());
            return;
        }
        print(QStringLiteral("✅ Switched to fallback microphone: ") + microphone->description);
    }

    MicCaptureService &m_service;
    pulse::PulseMainloop m_loop;
    pulse::PulseContext m_context;
    pulse::PulseSourceWatcher m_sources;
    std::unique_ptr<pulse::PulseRecordStream> m_stream;
    uint32_t m_rate = 0;    // of the stream the server settled on
    uint8_t m_channels = 0; // 0 until the stream is ready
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
