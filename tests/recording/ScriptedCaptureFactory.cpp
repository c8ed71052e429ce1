#include "ScriptedCaptureFactory.h"

#include "recording/AudioSampleBuffer.h"
#include "recording/ScreenSampleBuffer.h"
#include "store/CaptureSize.h"

#include <QImage>
#include <QMetaObject>

#include <cmath>

namespace quelton::test {

namespace {

constexpr int kSampleRate = 48000;

std::chrono::nanoseconds monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// `frames` frames of a 440 Hz stereo tone, as 32-bit floats, starting at
// frame `offset` of the tone.
AudioSampleBuffer toneBuffer(int64_t offset, int frames)
{
    AudioSampleBuffer buffer;
    buffer.format = AudioSampleFormat::f32;
    buffer.sampleRate = kSampleRate;
    buffer.channels = 2;
    buffer.frameCount = frames;
    buffer.presentationTime = monotonicNow();
    buffer.data.resize(qsizetype(frames) * buffer.bytesPerFrame());
    auto *samples = reinterpret_cast<float *>(buffer.data.data());
    for (int i = 0; i < frames; ++i) {
        const float value = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(offset + i) / kSampleRate));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return buffer;
}

} // namespace

// --- Screen --------------------------------------------------------------------

ScriptedScreenCapture::ScriptedScreenCapture(const DisplayInfo &display, const RecordingSettings &settings,
                                             std::optional<CaptureError> startError)
    : m_display(display), m_size(scaledCaptureSize(settings.maxResolutionWidth, settings.maxResolutionHeight,
                                                   display.width, display.height)
                                     .toSize()),
      m_frameRate(settings.frameRate), m_startError(std::move(startError))
{}

ScriptedScreenCapture::~ScriptedScreenCapture()
{
    stopCapture();
}

void ScriptedScreenCapture::setDelegate(ScreenCaptureDelegate *delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void ScriptedScreenCapture::startCapture()
{
    if (m_startError)
        throw *m_startError;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void ScriptedScreenCapture::stopCapture()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedScreenCapture::failWith(const CaptureError &error)
{
    stopCapture();
    ScreenCaptureDelegate *delegate = nullptr;
    {
        std::lock_guard lock(m_delegateMutex);
        delegate = m_delegate;
    }
    if (delegate)
        delegate->handleCaptureError(error, m_display.id);
}

// Paced at absolute deadlines, like the desktop's capture thread.
void ScriptedScreenCapture::run()
{
    const auto interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / m_frameRate;
    auto deadline = std::chrono::steady_clock::now();
    for (int64_t index = 0; m_running; ++index) {
        auto image = std::make_shared<QImage>(m_size, QImage::Format_RGB32);
        image->fill(QColor::fromHsv(int(index * 37 % 360), 200, 220));
        ScreenSampleBuffer buffer;
        buffer.status = ScreenFrameStatus::complete;
        buffer.image = std::make_shared<ScreenImage>(image->constBits(), image->width(), image->height(),
                                                     int(image->bytesPerLine()), image);
        buffer.presentationTime = monotonicNow();
        buffer.frameIndex = index;
        {
            std::lock_guard lock(m_delegateMutex);
            if (m_delegate)
                m_delegate->handleScreenSampleBuffer(buffer, CaptureOutputType::screen);
        }
        ++m_framesDelivered;
        deadline += interval;
        std::this_thread::sleep_until(deadline);
    }
}

// --- Microphone ------------------------------------------------------------------

ScriptedMicCapture::~ScriptedMicCapture()
{
    stopCapture();
}

void ScriptedMicCapture::setDelegate(MicCaptureDelegate *delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void ScriptedMicCapture::startCapture()
{
    if (m_running)
        return;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void ScriptedMicCapture::stopCapture()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedMicCapture::run()
{
    constexpr int kFrames = kSampleRate / 50;
    auto deadline = std::chrono::steady_clock::now();
    for (int64_t offset = 0; m_running; offset += kFrames) {
        {
            std::lock_guard lock(m_delegateMutex);
            if (m_delegate)
                m_delegate->handleMicSampleBuffer(toneBuffer(offset, kFrames));
        }
        ++m_buffersDelivered;
        deadline += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(deadline);
    }
}

// --- System audio ------------------------------------------------------------------

ScriptedSystemAudioCapture::ScriptedSystemAudioCapture() : m_timer(std::make_unique<QTimer>())
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(40);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        constexpr int kFrames = kSampleRate / 25;
        if (m_delegate)
            m_delegate->handleSystemAudioSampleBuffer(
                toneBuffer(int64_t(m_buffersDelivered) * kFrames, kFrames));
        ++m_buffersDelivered;
    });
}

void ScriptedSystemAudioCapture::setDelegate(SystemAudioCaptureDelegate *delegate)
{
    m_delegate = delegate;
}

void ScriptedSystemAudioCapture::startCapture()
{
    m_timer->start();
}

void ScriptedSystemAudioCapture::stopCapture()
{
    m_timer->stop();
}

// --- Factory ---------------------------------------------------------------------

QList<DisplayInfo> ScriptedCaptureFactory::availableDisplays()
{
    return {DisplayInfo::fromDisplay(77, 320, 180)};
}

std::unique_ptr<ScreenCapture> ScriptedCaptureFactory::makeScreenCapture(const DisplayInfo &display,
                                                                         const RecordingSettings &settings)
{
    auto capture = std::make_unique<ScriptedScreenCapture>(display, settings,
                                                           std::exchange(screenStartError, std::nullopt));
    screen = capture.get();
    return capture;
}

std::unique_ptr<MicCapture> ScriptedCaptureFactory::makeMicCapture()
{
    auto capture = std::make_unique<ScriptedMicCapture>();
    mic = capture.get();
    return capture;
}

std::unique_ptr<SystemAudioCapture> ScriptedCaptureFactory::makeSystemAudioCapture()
{
    auto capture = std::make_unique<ScriptedSystemAudioCapture>();
    systemAudio = capture.get();
    return capture;
}

} // namespace quelton::test
