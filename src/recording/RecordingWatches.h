#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace quelton {

class ClockTimer;
class MeetingDetectionService;
class RecordingHistory;
class StorageManager;
class WindowFocusObserver;

// The watches that run while any recording runs: the window-focus observer,
// the meeting detector, the disk check every 60 s and the permission check
// every 5 s. The checks' timers only say that a check is due; the recording
// engine runs it and decides what to stop.
//
// The disk check measures two different shortages: a nearly full storage
// budget is met here by rolling off the oldest recordings (recording goes
// on); a nearly full disk is reported to the engine, which stops recording.
//
// Threads: the GUI thread. Timers run on the current Clock.
class RecordingWatches : public QObject
{
    Q_OBJECT
public:
    enum class DiskSpace
    {
        enough,
        critical, // the disk holding the recordings has almost no room left
    };

    RecordingWatches(WindowFocusObserver &focusObserver, MeetingDetectionService &meetingDetection,
                     StorageManager &storage, RecordingHistory &history, QString recordingsFolder,
                     QObject *parent = nullptr);
    ~RecordingWatches() override;

    // Starts every watch when the first recording starts and stops them all
    // when the last one stops.
    void setRecording(bool anyRecording);

    // Free bytes of the disk holding the recordings (default: the file
    // system's own figure).
    void setFreeDiskSpaceProbe(std::function<qint64()> probe);

    // Measures the storage budget and the disk; trims the oldest recordings
    // when the budget runs low. Failures are logged and count as enough.
    QCoro::Task<DiskSpace> checkDiskSpace();

signals:
    void diskCheckDue();
    void permissionCheckDue();

private:
    qint64 freeDiskSpace() const;
    std::unique_ptr<ClockTimer> makeRepeatingTimer(std::chrono::milliseconds interval,
                                                   void (RecordingWatches::*due)());

    WindowFocusObserver &m_focusObserver;
    MeetingDetectionService &m_meetingDetection;
    StorageManager &m_storage;
    RecordingHistory &m_history;
    const QString m_recordingsFolder;
    std::unique_ptr<ClockTimer> m_diskCheckTimer;
    std::unique_ptr<ClockTimer> m_permissionCheckTimer;
    std::function<qint64()> m_freeDiskSpaceProbe;
};

} // namespace quelton
