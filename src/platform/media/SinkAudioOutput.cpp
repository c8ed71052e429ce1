#include "platform/media/SinkAudioOutput.h"

#include "platform/media/Composition.h"
#include "platform/media/NullAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <chrono>

namespace quelton {

namespace {

constexpr int kBytesPerFrame = 2 * int(sizeof(float));

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QAudioFormat playbackFormat()
{
    QAudioFormat format;
    format.setSampleRate(int(kPlaybackSampleRate));
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

} // namespace

// The pull device and the sink, on the output thread.
class SinkWorker : public QIODevice
{
public:
    bool startPulling(AudioRenderSource *source, QString *error)
    {
        if (!m_sink) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            if (device.isNull()) {
                *error = QStringLiteral("No audio output device");
                return false;
            }
            m_sink = std::make_unique<QAudioSink>(device, playbackFormat());
            // A quarter second: enough to ride out a busy machine. It adds no
            // delay to seeks, which restart the output with nothing buffered.
            m_sink->setBufferSize(int(kPlaybackSampleRate / 4) * kBytesPerFrame);
        }
        m_source = source;
        m_delivered = 0;
        m_measuredPlayed = 0;
        m_measuredAtNs = steadyNs();
        m_running = true;
        open(QIODevice::ReadOnly);
        m_sink->start(this);
        if (m_sink->error() != QAudio::NoError) {
            *error = QStringLiteral("The audio output refused to start (error %1)").arg(int(m_sink->error()));
            stopPulling();
            return false;
        }
        return true;
    }

    void stopPulling()
    {
        if (m_sink) {
            m_sink->stop();
        }
        close();
        m_playedAtStop = playedFrames();
        m_running = false;
        m_source = nullptr;
    }

    int64_t playedFrames() const
    {
        if (!m_running) {
            return m_playedAtStop;
        }
        const int64_t carried =
            m_measuredPlayed + (steadyNs() - m_measuredAtNs.load()) * kPlaybackSampleRate / 1'000'000'000;
        return std::clamp<int64_t>(carried, 0, m_delivered.load());
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return qint64(1) << 30; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int64_t frames = maxSize / kBytesPerFrame;
        if (!m_source || frames <= 0) {
            return 0;
        }
        // What the sink still holds has not been heard yet.
        const int64_t held =
            m_sink ? std::max<qsizetype>(0, m_sink->bufferSize() - m_sink->bytesFree()) / kBytesPerFrame : 0;
        m_measuredPlayed = std::max<int64_t>(0, m_delivered - held);
        m_measuredAtNs = steadyNs();
        m_source->render(reinterpret_cast<float *>(data), frames);
        m_delivered += frames;
        return frames * kBytesPerFrame;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QAudioSink> m_sink;
    AudioRenderSource *m_source = nullptr;
    std::atomic<int64_t> m_delivered{0};
    std::atomic<int64_t> m_measuredPlayed{0};
    std::atomic<int64_t> m_measuredAtNs{0};
    std::atomic<int64_t> m_playedAtStop{0};
    std::atomic<bool> m_running{false};
};

SinkAudioOutput::SinkAudioOutput()
{
    m_thread.setObjectName(QStringLiteral("com.quelt.audiooutput"));
    m_thread.start(QThread::TimeCriticalPriority);
    m_worker = new SinkWorker; // owned by its thread: deleted there when the thread finishes
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

SinkAudioOutput::~SinkAudioOutput()
{
    stop();
    m_thread.quit();
    m_thread.wait();
}

bool SinkAudioOutput::start(AudioRenderSource *source)
{
    bool started = false;
    QString error;
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            m_worker->stopPulling();
            started = m_worker->startPulling(source, &error);
        },
        Qt::BlockingQueuedConnection);
    m_error = error;
    return started;
}

void SinkAudioOutput::stop()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->stopPulling(); }, Qt::BlockingQueuedConnection);
}

int64_t SinkAudioOutput::playedFrames() const
{
    return m_worker->playedFrames();
}

bool SinkAudioOutput::hasOutputDevice()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::unique_ptr<AudioOutput> AudioOutput::createDefault()
{
    if (qEnvironmentVariable("QUELTON_AUDIO_OUTPUT") == QLatin1String("null") ||
        !SinkAudioOutput::hasOutputDevice()) {
        return std::make_unique<NullAudioOutput>();
    }
    return std::make_unique<SinkAudioOutput>();
}

} // namespace quelton
