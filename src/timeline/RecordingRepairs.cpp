#include "timeline/RecordingRepairs.h"

#include "store/DebugLog.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quelton::RecordingRepairs {

namespace {

constexpr double kReferenceDateSince1970 = 978307200; // 2001-01-01 00:00:00 UTC

double seconds(const QDateTime &date)
{
    return date.toMSecsSinceEpoch() / 1000.0;
}

} // namespace

bool isAudioRow(const RecordingSegment &row)
{
    return row.mediaType.toLower().contains(QLatin1String("audio"));
}

bool isVideoClass(const RecordingSegment &row)
{
    const QString type = row.mediaType.toLower();
    return type.contains(QLatin1String("video")) || type.contains(QLatin1String("screen")) ||
           type == QLatin1String("camera");
}

QString duplicateKey(const RecordingSegment &row)
{
    const double halfSteps = std::round((seconds(row.startTime) - kReferenceDateSince1970) * 2);
    return row.displayID + QLatin1Char('|') + QString::number(halfSteps, 'g', 17);
}

QList<RecordingSegment> dropDuplicateVideoStarts(const QList<RecordingSegment> &rows)
{
    QHash<QString, RecordingSegment> kept;
    for (const RecordingSegment &row : rows) {
        if (isAudioRow(row)) {
            continue;
        }
        const QString key = duplicateKey(row);
        const auto it = kept.find(key);
        if (it == kept.end()) {
            kept.insert(key, row);
            continue;
        }
        if (row.endTime > it->endTime) {
            debugLog(QStringLiteral("[legacyFix-v3] Dropped duplicate video start: %1 (kept %2)")
                         .arg(it->id, row.id));
            *it = row;
        } else {
            debugLog(QStringLiteral("[legacyFix-v3] Dropped duplicate video start: %1 (kept %2)")
                         .arg(row.id, it->id));
        }
    }
    QSet<QString> keptIDs;
    for (const RecordingSegment &row : std::as_const(kept)) {
        keptIDs.insert(row.id);
    }
    QList<RecordingSegment> result;
    for (const RecordingSegment &row : rows) {
        if (isAudioRow(row) || keptIDs.contains(row.id)) {
            result.append(row);
        }
    }
    return result;
}

QList<RecordingSegment> dropZeroLengthOverlaps(const QList<RecordingSegment> &rows)
{
    QList<RecordingSegment> video;
    for (const RecordingSegment &row : rows) {
        if (!isAudioRow(row)) {
            video.append(row);
        }
    }
    if (video.size() < 2) {
        return rows;
    }
    std::stable_sort(video.begin(), video.end(), [](const RecordingSegment &a, const RecordingSegment &b) {
        return a.startTime < b.startTime;
    });
    QHash<QString, RecordingSegment> byID;
    RecordingSegment previous = video.first();
    byID.insert(previous.id, previous);
    for (qsizetype i = 1; i < video.size(); ++i) {
        const RecordingSegment &current = video[i];
        if (previous.endTime > current.startTime) {
            RecordingSegment trimmed = previous;
            trimmed.endTime = current.startTime;
            byID.insert(previous.id, trimmed);
        }
        byID.insert(current.id, current);
        previous = current;
    }
    QList<RecordingSegment> result;
    for (const RecordingSegment &row : rows) {
        const auto it = byID.constFind(row.id);
        if (it == byID.constEnd()) {
            result.append(row);
            continue;
        }
        if (it->endTime <= it->startTime.addMSecs(100)) {
            debugLog(QStringLiteral("[legacyFix-v2] Dropped zero-length overlap segment: %1").arg(it->id));
            continue;
        }
        result.append(*it);
    }
    return result;
}

} // namespace quelton::RecordingRepairs
