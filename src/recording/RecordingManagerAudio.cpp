// Audio recording as the engine publishes it: the microphone and the system
// audio start, rotate and stop together. The recording itself is the
// AudioRecorder's.
#include "RecordingManager.h"

#include "platform/backend/AppConfigManager.h"
#include "recording/AudioRecorder.h"
#include "recording/CaptureFactory.h"
#include "store/DebugLog.h"

#include <QtConcurrent>

namespace quelton {

QCoro::Task<> RecordingManager::startAudioRecording()
{
    if (AppConfigManager::shared()->isUpdateRequired()) {
        printLine(QStringLiteral("🚫 Audio recording blocked: Hard Update Required"));
        co_return;
    }
    if (m_isRecordingAudio || m_isStartingAudioRecording || m_isStoppingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    setIsStartingAudioRecording(true);
    const bool ready = co_await readyToRecord();
    if (!self)
        co_return;
    if (!ready) {
        setIsStartingAudioRecording(false);
        co_return;
    }
    m_audio->ensureMicCapture();

    auto probeMicrophone = [factory = m_captureFactory] { return factory->microphoneAvailable(); };
    QFuture<bool> probing = QtConcurrent::run(probeMicrophone);
    const bool authorized = co_await probing;
    if (!self)
        co_return;
    if (!authorized) {
        // Asking again probes again (Linux shows no prompt), off the GUI
        // thread like the first probe.
        QFuture<bool> requesting = QtConcurrent::run(probeMicrophone);
        const bool granted = co_await requesting;
        if (!self)
            co_return;
        if (!granted) {
            debugLog(QStringLiteral("❌ Microphone permission denied"));
            setIsStartingAudioRecording(false);
            co_return;
        }
    }

    setIsRecordingAudio(true);
    applyProcessActivityRule();
    try {
        m_audio->start();
    } catch (...) {
        const auto error = std::current_exception();
        setIsRecordingAudio(false);
        applyProcessActivityRule();
        setIsStartingAudioRecording(false);
        setError(asRecordingManagerError(error));
        debugLog(QStringLiteral("Failed to start audio recording: ") + describeError(error));
        co_return;
    }
    co_await m_audio->startSystemAudioCapture();
    if (!self)
        co_return;
    m_audio->startRotation(chunkInterval());
    setIsStartingAudioRecording(false);
    debugLog(QStringLiteral("🎙️ Audio recording started"));
}

QCoro::Task<> RecordingManager::stopAudioRecording(bool isInterruption)
{
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_shouldResumeAudioRecordingAfterInterruption = false;
    m_isStoppingAudioRecording = true;
    co_await m_audio->stop();
    if (!self)
        co_return;
    setIsRecordingAudio(false);
    m_isStoppingAudioRecording = false;
    applyProcessActivityRule();
    debugLog(QStringLiteral("🎙️ Audio recording stopped"));
}

QCoro::Task<> RecordingManager::rotateAudioChunk()
{
    // A tick queued before a stop must not make writers no stop finishes.
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    co_await m_audio->rotateChunks();
}

} // namespace quelton
