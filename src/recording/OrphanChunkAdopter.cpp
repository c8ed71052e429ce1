#include "recording/OrphanChunkAdopter.h"

#include "platform/desktop/PermissionProbes.h"
#include "platform/media/MediaProbe.h"
#include "store/ChunkFileNames.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace quelton {

namespace {

struct Walk
{
    QList<RecordingSegment> rows;
    QStringList unreadable; // paths
};

Walk walkFolder(const QString &folder, const QSet<QString> &known)
{
    // Screen rows carry the display's own size, as the writer writes them.
    QHash<QString, QSize> displaySizes;
    for (const DisplayInfo &display : desktop::PermissionProbes::availableDisplays())
        displaySizes.insert(display.id, QSize(display.width, display.height));
    Walk walk;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        if (known.contains(file.fileName()) || !parseChunkFileName(file.fileName()))
            continue;
        if (std::optional<RecordingSegment> row = OrphanChunkAdopter::rowForFile(file.absoluteFilePath())) {
            if (const QSize size = displaySizes.value(row->displayID);
                row->mediaType == QLatin1String("video") && size.isValid()) {
                row->width = size.width();
                row->height = size.height();
            }
            walk.rows << *row;
        } else
            walk.unreadable << file.absoluteFilePath();
    }
    return walk;
}

} // namespace

std::optional<RecordingSegment> OrphanChunkAdopter::rowForFile(const QString &path)
{
    const QFileInfo file(path);
    const std::optional<ChunkFileNameInfo> name = parseChunkFileName(file.fileName());
    if (!name)
        return std::nullopt;
    MediaInfo info;
    try {
        info = MediaProbe::probe(path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const bool video = name->mediaType == QLatin1String("video");
    if ((video ? !info.hasVideo() : !info.hasAudio()) || !(info.durationSeconds > 0) ||
        !std::isfinite(info.durationSeconds))
        return std::nullopt;

    const qint64 durationMs = std::llround(info.durationSeconds * 1000);
    QDateTime start = name->start;
    const QDateTime byLastWrite = file.lastModified().toUTC().addMSecs(-durationMs);
    if (byLastWrite >= name->start && byLastWrite < name->start.addSecs(1))
        start = byLastWrite;

    RecordingSegment row;
    row.id = RecordingSegment::makeID();
    row.displayID = name->displayID;
    row.startTime = start;
    row.endTime = start.addMSecs(durationMs);
    row.filePath = file.fileName();
    row.fileSize = file.size();
    row.mediaType = name->mediaType;
    if (video) {
        row.width = info.videoSize.width();
        row.height = info.videoSize.height();
        row.frameRate = std::max(1, int(std::lround(info.videoFrameRate)));
        row.codec =
            info.videoCodec == QLatin1String("hevc") ? QStringLiteral("hevc") : QStringLiteral("h264");
    } else {
        row.codec = QStringLiteral("aac"); // as the audio rows are written
    }
    return row;
}

QString OrphanChunkAdopter::moveAside(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath() + u'/' + unreadableChunksFolderName();
    if (!QDir().mkpath(folder))
        return {};
    QString target = folder + u'/' + file.fileName();
    for (int attempt = 2; QFile::exists(target); ++attempt)
        target =
            folder + u'/' + file.completeBaseName() + QStringLiteral("_%1.").arg(attempt) + file.suffix();
    return QFile::rename(path, target) ? target : QString();
}

QCoro::Task<OrphanChunkAdopter::Report> OrphanChunkAdopter::adoptOrphans(DatabaseManager &database,
                                                                         QString recordingsFolder)
{
    QFuture<QList<RecordingSegment>> fetching = database.fetchAllRecordingsNewestFirst();
    const QList<RecordingSegment> rows = co_await fetching;
    QSet<QString> known;
    for (const RecordingSegment &row : rows)
        known.insert(QFileInfo(row.filePath).fileName());

    QFuture<Walk> walking = QtConcurrent::run(walkFolder, recordingsFolder, known);
    const Walk walk = co_await walking;

    Report report;
    for (const RecordingSegment &row : walk.rows) {
        try {
            QFuture<void> inserting = database.insertRecording(row);
            co_await inserting;
        } catch (const std::exception &error) {
            debugLog(QStringLiteral("Could not adopt chunk %1: %2")
                         .arg(row.filePath, QString::fromUtf8(error.what())));
            continue;
        }
        report.adopted << row;
        debugLog(QStringLiteral("Adopted chunk without a row: %1 (%2, %3 s)")
                     .arg(row.filePath, row.startTime.toString(Qt::ISODateWithMs))
                     .arg(row.startTime.msecsTo(row.endTime) / 1000.0, 0, 'f', 3));
    }
    for (const QString &path : walk.unreadable) {
        QFuture<QString> moving = QtConcurrent::run(moveAside, path);
        const QString target = co_await moving;
        const QString name = QFileInfo(path).fileName();
        if (target.isEmpty()) {
            debugLog(QStringLiteral("Could not move unreadable chunk aside: ") + name);
            continue;
        }
        report.movedAside << name;
        debugLog(QStringLiteral("Moved unreadable chunk aside: %1 -> %2/")
                     .arg(name, unreadableChunksFolderName()));
    }
    co_return report;
}

} // namespace quelton
