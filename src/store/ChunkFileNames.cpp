#include "ChunkFileNames.h"

#include <QRegularExpression>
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

std::optional<ChunkFileNameInfo> parseChunkFileName(const QString &fileName)
{
    static const QRegularExpression screen(
        QStringLiteral(R"(^chunk_(\d{8}_\d{6})_display(\d+)(?:_\d+)?\.mp4$)"));
    static const QRegularExpression microphone(QStringLiteral(R"(^audio_(\d{8}_\d{6})(?:_\d+)?\.m4a$)"));
    static const QRegularExpression system(QStringLiteral(R"(^sys_audio_(\d{8}_\d{6})(?:_\d+)?\.m4a$)"));
    ChunkFileNameInfo info;
    QString stamp;
    if (const auto match = screen.match(fileName); match.hasMatch()) {
        stamp = match.captured(1);
        info.displayID = match.captured(2);
        info.mediaType = QStringLiteral("video");
    } else if (const auto mic = microphone.match(fileName); mic.hasMatch()) {
        stamp = mic.captured(1);
        info.displayID = QStringLiteral("microphone");
        info.mediaType = QStringLiteral("audio");
    } else if (const auto sys = system.match(fileName); sys.hasMatch()) {
        stamp = sys.captured(1);
        info.displayID = QStringLiteral("system_audio");
        info.mediaType = QStringLiteral("audio");
    } else {
        return std::nullopt;
    }
    info.start = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd_HHmmss"));
    info.start.setTimeZone(QTimeZone::utc());
    if (!info.start.isValid())
        return std::nullopt;
    return info;
}

QString unreadableChunksFolderName()
{
    return QStringLiteral("unreadable");
}

} // namespace quelton
