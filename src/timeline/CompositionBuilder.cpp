#include "timeline/CompositionBuilder.h"

#include "core/Clock.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "store/DebugLog.h"
#include "timeline/SegmentFileResolver.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent>

#include <variant>

namespace quelton {

namespace {

constexpr int64_t kOverlapToleranceTicks = kCompositionTicksPerSecond / 100; // 0.01 s

using ProbeResult = std::variant<MediaInfo, QString>;

// A block's file and what it holds, found off the GUI thread.
struct FoundFile
{
    std::optional<QString> path;
    ProbeResult probe;
};

FoundFile findAndProbe(const RecordingSegment &row, const QDateTime &now, const QString &recordingsFolder)
{
    FoundFile found{SegmentFileResolver::resolve(row, now, recordingsFolder), QString()};
    if (!found.path) {
        return found;
    }
    try {
        found.probe = MediaProbe::probe(*found.path);
    } catch (const MediaError &error) {
        found.probe = QStringLiteral("MediaError#%1 %2").arg(int(error.kind())).arg(error.message());
    }
    return found;
}

QString seconds2(int64_t ticks)
{
    return QString::asprintf("%.2f", secondsFromTicks(ticks));
}

bool isSystemAudio(const RecordingSegment &row, const QString &fileName)
{
    const QString name = fileName.toLower();
    return row.displayID == QLatin1String("system_audio") || name.contains(QLatin1String("sys_audio")) ||
           name.contains(QLatin1String("sys_chunk"));
}

} // namespace

int32_t CompositionBuilder::pickTrack(Composition &composition, QList<int32_t> &tracks,
                                      CompositionMediaType type, int64_t start, int64_t duration)
{
    const int64_t end = start + duration;
    for (int32_t id : std::as_const(tracks)) {
        const CompositionTrack *track = composition.trackWithID(id);
        bool free = true;
        for (const CompositionSegment &segment : track->segments) {
            const int64_t overlap = std::min(end, segment.targetEnd()) - std::max(start, segment.targetStart);
            if (overlap > kOverlapToleranceTicks) {
                free = false;
                break;
            }
        }
        if (free) {
            return id;
        }
    }
    const int32_t id = composition.addTrack(type);
    tracks.append(id);
    return id;
}

QCoro::Task<CompositionBuilder::Result> CompositionBuilder::build(QList<VisualBlock> blocks, double scale,
                                                                  RowLookup lookup, CancelToken token,
                                                                  QString recordingsFolder)
{
    Result result;
    result.composition = std::make_shared<Composition>();
    Composition &composition = *result.composition;
    QList<int32_t> videoTracks;

    for (const VisualBlock &block : blocks) {
        const std::optional<RecordingSegment> row =
            block.recordingID.isEmpty() ? std::nullopt : lookup(block.recordingID);
        if (!row) {
            ++result.noSegment;
            continue;
        }
        QFuture<FoundFile> finding =
            QtConcurrent::run(findAndProbe, *row, Clock::current().now(), recordingsFolder);
        const FoundFile found = co_await finding;
        const std::optional<QString> &file = found.path;
        if (!file) {
            ++result.noFile;
            debugLog(
                QStringLiteral("⚠️ [composition] File not found on disk for segment %1: storedPath=%2")
                    .arg(row->id, row->filePath));
            continue;
        }
        const QString fileName = QFileInfo(*file).fileName();
        const int64_t at = ticksFromSeconds(scale > 0 ? block.start / scale : 0);
        const int64_t rowDuration = ticksFromSeconds(block.startTime.msecsTo(block.endTime) / 1000.0);
        auto assetFailure = [&](const QString &reason) {
            ++result.assetError;
            debugLog(QStringLiteral("❌ [composition] AVAsset failed for segment %1 (%2): %3")
                         .arg(row->id, fileName, reason));
        };

        const ProbeResult &probed = found.probe;
        if (const QString *error = std::get_if<QString>(&probed)) {
            assetFailure(*error);
            continue;
        }
        const MediaInfo &info = std::get<MediaInfo>(probed);
        const bool audioFile = QFileInfo(*file).suffix().toLower() == QLatin1String("m4a") ||
                               row->mediaType.toLower() == QLatin1String("audio");
        if (audioFile) {
            if (!info.hasAudio()) {
                continue;
            }
            const bool system = isSystemAudio(*row, fileName);
            QList<int32_t> &family = system ? result.systemTrackIDs : result.micTrackIDs;
            const int32_t track =
                pickTrack(composition, family, CompositionMediaType::Audio, at, rowDuration);
            if (!composition.insertTimeRange(track, rowDuration, *file, 0, at)) {
                assetFailure(QStringLiteral("MediaError#0 cannot insert an empty time range"));
                continue;
            }
            ++result.insertedCount;
            debugLog(
                QStringLiteral("[recdiag-v7] ✅🎤 Added %1 to Composition at %2s (Track %3): %4")
                    .arg(system ? QStringLiteral("system audio") : QStringLiteral("mic audio"), seconds2(at))
                    .arg(track)
                    .arg(fileName));
            continue;
        }

        const int64_t fileDuration = ticksFromSeconds(info.durationSeconds);
        const bool truncated = fileDuration < rowDuration;
        const int64_t inserted = truncated ? fileDuration : rowDuration;
        if (info.hasVideo()) {
            const int32_t track =
                pickTrack(composition, videoTracks, CompositionMediaType::Video, at, inserted);
            if (!composition.insertTimeRange(track, inserted, *file, 0, at)) {
                assetFailure(QStringLiteral("MediaError#0 cannot insert an empty time range"));
                continue; // its audio is not inserted either
            }
            ++result.insertedCount;
            const double s = secondsFromTicks(inserted);
            const double r = block.startTime.msecsTo(block.endTime) / 1000.0;
            if (s < r - 1.0) {
                debugLog(QStringLiteral(
                             "[legacyFix-v1] ⚠️📹 Added video (TRUNCATED %1s vs %2s DB) at %3s: %4")
                             .arg(QString::asprintf("%.1f", s), QString::asprintf("%.1f", r), seconds2(at),
                                  fileName));
            } else {
                debugLog(QStringLiteral("[legacyFix-v1] ✅📹 Added video to Composition at %1s (Track %2): %3")
                             .arg(seconds2(at))
                             .arg(track)
                             .arg(fileName));
            }
        }
        if (!info.hasAudio()) {
            continue;
        }
        const int32_t track =
            pickTrack(composition, result.systemTrackIDs, CompositionMediaType::Audio, at, inserted);
        if (!composition.insertTimeRange(track, inserted, *file, 0, at)) {
            assetFailure(QStringLiteral("MediaError#0 cannot insert an empty time range"));
            continue;
        }
        printLine(QStringLiteral("✅🔊 Added sys audio to Composition at %1s (Track %2): %3")
                      .arg(seconds2(at))
                      .arg(track)
                      .arg(fileName));
    }

    if (token.isCancelled()) {
        debugLog(QStringLiteral("🛑 buildComposition cancelled"));
        result.cancelled = true;
        result.composition.reset();
        co_return result;
    }
    if (result.insertedCount == 0 && !blocks.isEmpty()) {
        debugLog(QStringLiteral("⚠️ [composition] 0 tracks inserted from %1 blocks — noSegment=%2 "
                                "noFile=%3 assetError=%4")
                     .arg(blocks.size())
                     .arg(result.noSegment)
                     .arg(result.noFile)
                     .arg(result.assetError));
    }
    co_return result;
}

} // namespace quelton
