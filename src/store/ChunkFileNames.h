#pragma once

#include <QDateTime>
#include <QString>

namespace quelton {

// Names of the chunk files in the recordings folder. Times are written in UTC
// so a name never depends on the machine's time zone. Pure; any thread.

// "yyyyMMdd_HHmmss" in UTC, e.g. 20250303_140509.
QString formatFileTimestamp(const QDateTime &time);

// "chunk_<timestamp>_display<id>.mp4"
QString screenChunkFileName(const QString &displayID, const QDateTime &start);
// "audio_<timestamp>.m4a"
QString microphoneChunkFileName(const QDateTime &start);
// "sys_audio_<timestamp>.m4a"
QString systemAudioChunkFileName(const QDateTime &start);

} // namespace quelton
