#include "ChunkFileNames.h"

#include <QTimeZone>

namespace quelton {

QString formatFileTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString screenChunkFileName(const QString &displayID, const QDateTime &start)
{
    return QStringLiteral("chunk_") + formatFileTimestamp(start) + QStringLiteral("_display") + displayID +
           QStringLiteral(".mp4");
}

QString microphoneChunkFileName(const QDateTime &start)
{
    return QStringLiteral("audio_") + formatFileTimestamp(start) + QStringLiteral(".m4a");
}

QString systemAudioChunkFileName(const QDateTime &start)
{
    return QStringLiteral("sys_audio_") + formatFileTimestamp(start) + QStringLiteral(".m4a");
}

} // namespace quelton
