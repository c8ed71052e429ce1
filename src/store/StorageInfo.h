#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quelton {

// Storage totals for the settings window and the disk check. `availableBytes`
// is the room left under the storage cap (negative when the recordings exceed
// it), not the free space of the disk. Plain value.
struct StorageInfo
{
    qint64 totalBytes = 0;
    qint64 totalCap = 0;
    int recordingCount = 0;
    std::optional<QDateTime> oldestRecording;
    std::optional<QDateTime> newestRecording;
    double usedPercentage = 0; // totalBytes / totalCap x 100 (0 when the cap is 0)
    qint64 availableBytes = 0;
    QString formattedUsed;
    QString formattedCap;
    QString formattedAvailable;

    // Fills the derived fields from the four measured ones.
    static StorageInfo make(qint64 totalBytes, qint64 totalCap, int recordingCount,
                            std::optional<QDateTime> oldestRecording,
                            std::optional<QDateTime> newestRecording);
};

} // namespace quelton
