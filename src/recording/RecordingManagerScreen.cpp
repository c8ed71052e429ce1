// Screen recording as the engine publishes it: start, stop and what a capture
// that stopped by itself does. The recording itself is the ScreenRecorder's.
#include "RecordingManager.h"

#include "core/EventBus.h"
#include "core/Events.h"
#include "platform/backend/AppConfigManager.h"
#include "recording/CaptureFactory.h"
#include "recording/ScreenRecorder.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QtConcurrent>

namespace quelton {

QCoro::Task<> RecordingManager::startRecording()
{
    if (AppConfigManager::shared()->isUpdateRequired()) {
        printLine(QStringLiteral("🚫 Screen recording blocked: Hard Update Required"));
        co_return;
    }
    if (m_isRecording || m_isStartingRecording || m_isStoppingRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    setIsStartingRecording(true);
    const bool ready = co_await readyToRecord();
    if (!self)
        co_return;
    if (!ready) {
        setIsStartingRecording(false);
        co_return;
    }
    try {
        // Futures are named before they are awaited: GCC 12 destroys a
        // temporary inside a suspending co_await expression twice.
        QFuture<QList<DisplayInfo>> listing =
            QtConcurrent::run([factory = m_captureFactory] { return factory->availableDisplays(); });
        const QList<DisplayInfo> displays = co_await listing;
        if (!self)
            co_return;
        const std::optional<DisplayInfo> display = chooseDisplay(displays);
        if (!display)
            throw RecordingManagerError::noDisplaysAvailable();
        m_screen->start(*display, chunkInterval());
        setCurrentDisplay(display);
        setIsRecording(true);
        setIsStartingRecording(false);
        debugLog(QStringLiteral("Recording started for display: ") + display->id);
    } catch (...) {
        const RecordingManagerError error = asRecordingManagerError(std::current_exception());
        if (!self)
            co_return;
        setIsStartingRecording(false);
        setError(error);
        debugLog(QStringLiteral("Failed to start recording: ") + describeError(std::current_exception()));
    }
}

std::optional<DisplayInfo> RecordingManager::chooseDisplay(const QList<DisplayInfo> &displays) const
{
    if (displays.isEmpty())
        return std::nullopt;
    if (m_settings.targetDisplayID) {
        for (const DisplayInfo &display : displays) {
            if (display.id == *m_settings.targetDisplayID)
                return display;
        }
    }
    return displays.first();
}

QCoro::Task<> RecordingManager::stopRecording(bool isInterruption)
{
    if (!m_isRecording || m_isStoppingRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_shouldResumeRecordingAfterInterruption = false;
    m_isStoppingRecording = true;
    co_await m_screen->stop();
    if (!self)
        co_return;
    setCurrentDisplay(std::nullopt);
    setIsRecording(false);
    m_isStoppingRecording = false;
    applyProcessActivityRule();
    printLine(QStringLiteral("📹 Recording stopped"));

    [](QPointer<RecordingManager> manager) -> QCoro::Task<> {
        if (!manager)
            co_return;
        try {
            co_await manager->storageManager()->enforceStorageCap();
        } catch (...) {
        }
    }(self);
    EventBus::instance().post(events::RecordingDidStop);
}

QCoro::Task<> RecordingManager::rotateChunk()
{
    // A tick queued before the stop finds nothing to rotate.
    if (!m_isRecording || m_isStoppingRecording)
        co_return;
    co_await m_screen->rotateChunk();
}

// A capture that stopped by itself delivers nothing more: recording stops
// and says why, rather than repeating the last picture for hours.
void RecordingManager::handleCaptureError(const CaptureError &error, const QString &displayID)
{
    setError(RecordingManagerError::captureError(error.localizedDescription()));
    debugLog(QStringLiteral("Capture error for display ") + displayID + QStringLiteral(": ") +
             error.localizedDescription());
    stopRecording(false);
}

} // namespace quelton
