// The watches that run while any recording runs: the window-focus observer,
// the meeting detector, the disk check every 60 s and the permission check
// every 5 s.
#include "RecordingManager.h"

#include "core/Clock.h"
#include "platform/desktop/PermissionProbes.h"
#include "recording/MeetingDetectionService.h"
#include "recording/WindowFocusObserver.h"
#include "store/ByteCountFormat.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QStorageInfo>
#include <QtConcurrent>

namespace quelton {

namespace {

constexpr auto kDiskCheckInterval = std::chrono::seconds(60);
constexpr auto kPermissionCheckInterval = std::chrono::seconds(5);
// Below this much room (decimal bytes) the check acts.
constexpr qint64 kLowSpaceBytes = 1'000'000'000;
// Trimming keeps the recordings at this share of the storage cap.
constexpr double kTrimTargetShare = 0.9;
constexpr int kTrimBatch = 10;

} // namespace

void RecordingManager::updateAnyRecordingState()
{
    m_isAnyRecording = m_isRecording || m_isRecordingAudio;
    emit isAnyRecordingChanged();
    if (m_isAnyRecording) {
        startDiskCheckTimer();
        startPermissionCheckTimer();
        // The meeting detector listens before the focus observer posts its
        // first change.
        m_meetingDetectionService->start();
        m_windowFocusObserver->start();
    } else {
        m_diskCheckTimer.reset();
        m_permissionCheckTimer.reset();
        m_windowFocusObserver->stop();
        m_meetingDetectionService->stop();
    }
}

void RecordingManager::startDiskCheckTimer()
{
    m_diskCheckTimer = makeRepeatingTimer(kDiskCheckInterval, [this] { checkDiskSpace(); });
}

void RecordingManager::startPermissionCheckTimer()
{
    m_permissionCheckTimer = makeRepeatingTimer(kPermissionCheckInterval, [this] { checkPermissions(); });
}

QCoro::Task<> RecordingManager::checkPermissions()
{
    QPointer<RecordingManager> self = this;
    // The probes talk to the X server and the sound server: off the GUI thread.
    QFuture<std::pair<bool, bool>> probing = QtConcurrent::run([] {
        return std::pair{desktop::PermissionProbes::screenCapture().granted,
                         desktop::PermissionProbes::microphone().granted};
    });
    const auto [screenGranted, microphoneAuthorized] = co_await probing;
    if (!self)
        co_return;
    if (m_isRecording && !screenGranted) {
        debugLog(QStringLiteral("⚠️ Screen permission revoked during recording!"));
        co_await stopRecording(false);
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio && !microphoneAuthorized) {
        debugLog(QStringLiteral("⚠️ Microphone permission revoked during recording!"));
        co_await stopAudioRecording(false);
    }
}

void RecordingManager::setFreeDiskSpaceProbe(std::function<qint64()> probe)
{
    m_freeDiskSpaceProbe = std::move(probe);
}

qint64 RecordingManager::freeDiskSpace() const
{
    if (m_freeDiskSpaceProbe)
        return m_freeDiskSpaceProbe();
    QStorageInfo volume(m_recordingsFolder);
    volume.refresh();
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

// Two different shortages: a nearly full storage budget is met by rolling
// off the oldest recordings (recording goes on); only a nearly full disk
// stops recording.
QCoro::Task<> RecordingManager::checkDiskSpace()
{
    QPointer<RecordingManager> self = this;
    StorageInfo info;
    try {
        info = co_await m_storageManager->getStorageInfo();
    } catch (...) {
        debugLog(QStringLiteral("Failed to check disk space: ") + describeError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;

    const qint64 freeBytes = freeDiskSpace();
    if (freeBytes >= 0 && freeBytes < kLowSpaceBytes) {
        debugLog(QStringLiteral("⚠️ Disk space low (") + formatByteCount(freeBytes) +
                 QStringLiteral("). Stopping recordings."));
        if (m_isRecording) {
            co_await stopRecording(false);
            if (!self)
                co_return;
        }
        if (m_isRecordingAudio) {
            co_await stopAudioRecording(false);
            if (!self)
                co_return;
        }
        setError(
            RecordingManagerError::captureError(QStringLiteral("Disk space critical. Recording stopped.")));
        co_return;
    }

    if (info.availableBytes < kLowSpaceBytes) {
        debugLog(QStringLiteral("⚠️ Storage budget low (") + info.formattedAvailable +
                 QStringLiteral("). Removing the oldest recordings."));
        try {
            co_await trimStorageToTarget(
                static_cast<qint64>(static_cast<double>(info.totalCap) * kTrimTargetShare));
        } catch (...) {
            if (self)
                debugLog(QStringLiteral("Failed to trim storage: ") +
                         describeError(std::current_exception()));
        }
    }
}

// Deletes the oldest recordings, ten at a time, until the recordings take at
// most `target` bytes.
QCoro::Task<> RecordingManager::trimStorageToTarget(qint64 target)
{
    QPointer<RecordingManager> self = this;
    qint64 current = co_await m_databaseManager->fetchTotalFileSize();
    while (self && current > target) {
        const QList<RecordingSegment> oldest =
            co_await self->m_databaseManager->fetchOldestRecordings(kTrimBatch);
        if (!self)
            co_return;
        if (oldest.isEmpty()) {
            debugLog(QStringLiteral("No more recordings to delete"));
            break;
        }
        for (const RecordingSegment &row : oldest) {
            co_await self->m_storageManager->deleteRecording(row);
            if (!self)
                co_return;
            current -= row.fileSize;
            if (current <= target)
                break;
        }
    }
    if (self)
        debugLog(QStringLiteral("Cleanup complete. New storage usage: ") + formatByteCountMBGB(current));
}

} // namespace quelton
