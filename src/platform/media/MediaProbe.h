#pragma once

#include <QSize>
#include <QString>

namespace quelton {

// What a media file holds, as far as the app needs to know.
struct MediaInfo
{
    double durationSeconds = 0; // longest stream, 0 when unknown
    int videoTrackCount = 0;
    int audioTrackCount = 0;
    QSize videoSize;           // coded size of the main video track, before rotation; empty without video
    int rotationDegrees = 0;   // clockwise rotation to apply when showing the video: 0, 90, 180 or 270
    QString videoCodec;        // FFmpeg codec name ("h264", "hevc"), empty without video
    double videoFrameRate = 0; // average frames per second, 0 when unknown
    QString audioCodec;        // "alac", "aac", ... empty without audio
    int audioSampleRate = 0;
    int audioChannels = 0;

    bool hasVideo() const { return videoTrackCount > 0; }
    bool hasAudio() const { return audioTrackCount > 0; }
};

// Probes media files, remembering results by (path, size, modification time)
// so a file that has not changed is opened once.
//
// Threads: any thread; the cache is guarded by its own mutex, which is not
// held while a file is opened.
namespace MediaProbe {

// Throws MediaError for a missing, unsupported or damaged file (errors are not cached).
MediaInfo probe(const QString &path);

// Forgets every remembered result.
void clearCache();
// How many results are remembered (for tests).
int cachedCount();

} // namespace MediaProbe
} // namespace quelton
