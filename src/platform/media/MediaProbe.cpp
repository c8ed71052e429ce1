#include "platform/media/MediaProbe.h"

#include "platform/media/MediaInput.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace quelton::MediaProbe {

namespace {

struct CacheKey
{
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const CacheKey &other) const = default;
};

size_t qHash(const CacheKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.path, key.size, key.modifiedMs);
}

constexpr int kMaxCachedResults = 1024;

std::mutex g_cacheMutex;
QHash<CacheKey, MediaInfo> g_cache; // guarded by g_cacheMutex

MediaInfo readInfo(const QString &path)
{
    const MediaInput input(path);
    MediaInfo info;
    info.durationSeconds = input.durationSeconds();
    info.videoTrackCount = input.streamCount(AVMEDIA_TYPE_VIDEO);
    info.audioTrackCount = input.streamCount(AVMEDIA_TYPE_AUDIO);

    if (const int video = input.findStream(AVMEDIA_TYPE_VIDEO); video >= 0) {
        const AVStream *stream = input.context()->streams[video];
        info.videoSize = QSize(stream->codecpar->width, stream->codecpar->height);
        info.rotationDegrees = input.rotationDegrees(video);
        info.videoCodec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
            info.videoFrameRate = av_q2d(stream->avg_frame_rate);
        }
    }
    if (const int audio = input.findStream(AVMEDIA_TYPE_AUDIO); audio >= 0) {
        const AVStream *stream = input.context()->streams[audio];
        info.audioCodec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        info.audioSampleRate = stream->codecpar->sample_rate;
        info.audioChannels = stream->codecpar->ch_layout.nb_channels;
    }
    return info;
}

} // namespace

MediaInfo probe(const QString &path)
{
    const QFileInfo file(path);
    const CacheKey key{file.absoluteFilePath(), file.size(), file.lastModified().toMSecsSinceEpoch()};
    {
        const std::lock_guard lock(g_cacheMutex);
        if (const auto found = g_cache.constFind(key); found != g_cache.constEnd()) {
            return found.value();
        }
    }
    MediaInfo info = readInfo(path);
    const std::lock_guard lock(g_cacheMutex);
    if (g_cache.size() >= kMaxCachedResults) {
        g_cache.clear(); // simple bound; probing again is cheap
    }
    g_cache.insert(key, info);
    return info;
}

void clearCache()
{
    const std::lock_guard lock(g_cacheMutex);
    g_cache.clear();
}

int cachedCount()
{
    const std::lock_guard lock(g_cacheMutex);
    return int(g_cache.size());
}

} // namespace quelton::MediaProbe
