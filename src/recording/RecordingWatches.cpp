#include "RecordingWatches.h"

#include "core/Clock.h"
#include "recording/MeetingDetectionService.h"
#include "recording/RecordingHistory.h"
#include "recording/RecordingManagerError.h"
#include "recording/WindowFocusObserver.h"
#include "store/ByteCountFormat.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QPointer>
#include <QStorageInfo>

namespace quelton {

namespace {

constexpr auto kDiskCheckInterval = std::chrono::seconds(60);
constexpr auto kPermissionCheckInterval = std::chrono::seconds(5);
// Below this much room (decimal bytes) the check acts.
constexpr qint64 kLowSpaceBytes = 1'000'000'000;
// Trimming keeps the recordings at this share of the storage cap.
constexpr double kTrimTargetShare = 0.9;

} // namespace

RecordingWatches::RecordingWatches(WindowFocusObserver &focusObserver,
                                   MeetingDetectionService &meetingDetection, StorageManager &storage,
                                   RecordingHistory &history, QString recordingsFolder, QObject *parent)
    : QObject(parent), m_focusObserver(focusObserver), m_meetingDetection(meetingDetection),
      m_storage(storage), m_history(history), m_recordingsFolder(std::move(recordingsFolder))
{}

RecordingWatches::~RecordingWatches() = default;

void RecordingWatches::setRecording(bool anyRecording)
{
    if (anyRecording) {
        m_diskCheckTimer = makeRepeatingTimer(kDiskCheckInterval, &RecordingWatches::diskCheckDue);
        m_permissionCheckTimer =
            makeRepeatingTimer(kPermissionCheckInterval, &RecordingWatches::permissionCheckDue);
        // The meeting detector listens before the focus observer posts its
        // first change.
        m_meetingDetection.start();
        m_focusObserver.start();
    } else {
        m_diskCheckTimer.reset();
        m_permissionCheckTimer.reset();
        m_focusObserver.stop();
        m_meetingDetection.stop();
    }
}

std::unique_ptr<ClockTimer> RecordingWatches::makeRepeatingTimer(std::chrono::milliseconds interval,
                                                                 void (RecordingWatches::*due)())
{
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    connect(timer.get(), &ClockTimer::timeout, this, due);
    timer->start(interval, true);
    return timer;
}

void RecordingWatches::setFreeDiskSpaceProbe(std::function<qint64()> probe)
{
    m_freeDiskSpaceProbe = std::move(probe);
}

qint64 RecordingWatches::freeDiskSpace() const
{
    if (m_freeDiskSpaceProbe)
        return m_freeDiskSpaceProbe();
    QStorageInfo volume(m_recordingsFolder);
    volume.refresh();
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

QCoro::Task<RecordingWatches::DiskSpace> RecordingWatches::checkDiskSpace()
{
    QPointer<RecordingWatches> self = this;
    StorageInfo info;
    try {
        info = co_await m_storage.getStorageInfo();
    } catch (...) {
        debugLog(QStringLiteral("Failed to check disk space: ") + describeError(std::current_exception()));
        co_return DiskSpace::enough;
    }
    if (!self)
        co_return DiskSpace::enough;

    const qint64 freeBytes = freeDiskSpace();
    if (freeBytes >= 0 && freeBytes < kLowSpaceBytes) {
        debugLog(QStringLiteral("⚠️ Disk space low (") + formatByteCount(freeBytes) +
                 QStringLiteral("). Stopping recordings."));
        co_return DiskSpace::critical;
    }

    if (info.availableBytes < kLowSpaceBytes) {
        debugLog(QStringLiteral("⚠️ Storage budget low (") + info.formattedAvailable +
                 QStringLiteral("). Removing the oldest recordings."));
        try {
            co_await m_history.trimStorageToTarget(
                static_cast<qint64>(static_cast<double>(info.totalCap) * kTrimTargetShare));
        } catch (...) {
            if (self)
                debugLog(QStringLiteral("Failed to trim storage: ") +
                         describeError(std::current_exception()));
        }
    }
    co_return DiskSpace::enough;
}

} // namespace quelton
