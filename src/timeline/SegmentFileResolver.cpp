#include "timeline/SegmentFileResolver.h"

#include "core/AppPaths.h"
#include "store/DebugLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace quelton::SegmentFileResolver {

namespace {

QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // empty when it does not exist
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

bool isInside(const QString &path, const QString &folder)
{
    const QString root = resolvedPath(folder);
    const QString resolved = resolvedPath(path);
    return resolved.startsWith(root + QLatin1Char('/'));
}

std::optional<QString> resolve(const RecordingSegment &segment, const QDateTime &now,
                               const QString &recordingsFolder)
{
    const QString folder = recordingsFolder.isEmpty() ? AppPaths::recordingsFolder() : recordingsFolder;
    const QString &stored = segment.filePath;
    bool refused = false;
    auto found = [&](const QString &candidate) {
        if (!QFileInfo::exists(candidate)) {
            return false;
        }
        if (!isInside(candidate, folder)) {
            refused = true;
            return false;
        }
        return true;
    };

    if (!stored.isEmpty()) {
        const QString inFolder = folder + QLatin1Char('/') + stored;
        if (found(inFolder)) {
            return QDir::cleanPath(inFolder);
        }
        if (stored.startsWith(QLatin1Char('/'))) {
            if (!isInside(stored, folder)) {
                refused = true; // never opened, whether or not it exists
            } else if (found(stored)) {
                return QDir::cleanPath(stored);
            }
        }
        const QString name = QFileInfo(stored).fileName();
        if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
            for (const QDateTime &date : {segment.startTime, segment.endTime, now}) {
                if (!date.isValid()) {
                    continue;
                }
                const QString dated =
                    folder + QLatin1Char('/') +
                    date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy/MM/dd")) +
                    QLatin1Char('/') + name;
                if (found(dated)) {
                    return dated;
                }
            }
        }
    }
    if (refused) {
        debugLog(QStringLiteral("⚠️ Skipping a file outside the recordings folder for segment %1")
                     .arg(segment.id));
    }
    return std::nullopt;
}

} // namespace quelton::SegmentFileResolver
