#include "StorageInfo.h"

#include "store/ByteCountFormat.h"

namespace quelton {

StorageInfo StorageInfo::make(qint64 totalBytes, qint64 totalCap, int recordingCount,
                              std::optional<QDateTime> oldestRecording,
                              std::optional<QDateTime> newestRecording)
{
    StorageInfo info;
    info.totalBytes = totalBytes;
    info.totalCap = totalCap;
    info.recordingCount = recordingCount;
    info.oldestRecording = std::move(oldestRecording);
    info.newestRecording = std::move(newestRecording);
    info.usedPercentage =
        totalCap > 0 ? static_cast<double>(totalBytes) / static_cast<double>(totalCap) * 100.0 : 0.0;
    info.availableBytes = totalCap - totalBytes;
    info.formattedUsed = formatByteCount(totalBytes);
    info.formattedCap = formatByteCount(totalCap);
    info.formattedAvailable = formatByteCount(info.availableBytes);
    return info;
}

} // namespace quelton
