#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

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

// What a chunk file's name says about it: the source (a display id,
// "microphone" or "system_audio"), the media type ("video" or "audio") and
// the start to the second. Names made unique with a "_<n>" suffix count too.
struct ChunkFileNameInfo
{
    QString displayID;
    QString mediaType;
    QDateTime start; // UTC
};
std::optional<ChunkFileNameInfo> parseChunkFileName(const QString &fileName);

// The folder, inside the recordings folder, that keeps chunk files which no
// longer decode: moved aside, never deleted unasked, and still counted in
// the storage used.
QString unreadableChunksFolderName(); // "unreadable"

} // namespace quelton
