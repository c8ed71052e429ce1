#include "platform/media/NullAudioOutput.h"

#include "platform/media/Composition.h"

#include <algorithm>

namespace quelton {

namespace {

constexpr int64_t kStepFrames = kPlaybackSampleRate / 100; // 10 ms

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

NullAudioOutput::NullAudioOutput(double speed) : m_speed(speed > 0 ? speed : 1.0) {}

NullAudioOutput::~NullAudioOutput()
{
    stop();
}

bool NullAudioOutput::start(AudioRenderSource *source)
{
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
        if (m_capture) {
            m_runs.append(std::vector<float>());
        }
    }
    m_rendered = 0;
    m_startNs = steadyNs();
    m_running = true;
    m_thread = std::thread([this, source] { run(source); });
    return true;
}

void NullAudioOutput::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_playedAtStop = playedFrames();
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_running = false;
}

int64_t NullAudioOutput::playedFrames() const
{
    if (!m_running) {
        return m_playedAtStop;
    }
    const double elapsed = double(steadyNs() - m_startNs) * 1e-9 * m_speed;
    const auto byClock = int64_t(elapsed * kPlaybackSampleRate);
    return std::min(byClock, m_rendered.load());
}

void NullAudioOutput::run(AudioRenderSource *source)
{
    std::vector<float> block;
    const auto start = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_startNs.load()));
    int64_t step = 0;
    for (;;) {
        // Keep one step rendered ahead of the clock, as a device buffer would.
        const int64_t target = (step + 2) * kStepFrames;
        const int64_t frames = target - m_rendered;
        if (frames > 0) {
            block.assign(size_t(frames * 2), 0.0f);
            source->render(block.data(), frames);
            m_rendered += frames;
            std::lock_guard lock(m_mutex);
            if (m_capture && !m_runs.isEmpty()) {
                m_runs.last().insert(m_runs.last().end(), block.begin(), block.end());
            }
        }
        ++step;
        const auto deadline =
            start + std::chrono::nanoseconds(int64_t(double(step) * 1e7 / m_speed)); // 10 ms steps
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, deadline, [this] { return m_stopRequested; })) {
            return;
        }
    }
}

void NullAudioOutput::setCaptureEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_capture = enabled;
}

QList<std::vector<float>> NullAudioOutput::captured() const
{
    std::lock_guard lock(m_mutex);
    return m_runs;
}

void NullAudioOutput::clearCaptured()
{
    std::lock_guard lock(m_mutex);
    m_runs.clear();
}

} // namespace quelton
