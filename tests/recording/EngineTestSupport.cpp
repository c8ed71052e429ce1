#include "EngineTestSupport.h"

#include "TestSupport.h"
#include "core/AppPaths.h"
#include "core/EventBus.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QDir>
#include <QFile>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace quelton::test {

std::unique_ptr<RecordingManager> makeReadyManager(RecordingSettings settings)
{
    auto manager = std::make_unique<RecordingManager>(settings);
    await(manager->launchPipeline());
    return manager;
}

RecordingSegment makeRow(const QString &displayID, const QString &mediaType, double start, double end,
                         const QString &filePath, qint64 fileSize)
{
    RecordingSegment row;
    row.id = RecordingSegment::makeID();
    row.displayID = displayID;
    row.startTime = QDateTime::fromMSecsSinceEpoch(qint64(start * 1000), Qt::UTC);
    row.endTime = QDateTime::fromMSecsSinceEpoch(qint64(end * 1000), Qt::UTC);
    row.filePath = filePath;
    row.fileSize = fileSize;
    const bool audio = mediaType.toLower().contains(QLatin1String("audio"));
    row.width = audio ? 0 : 1920;
    row.height = audio ? 0 : 1080;
    row.frameRate = audio ? 0 : 1;
    row.codec = audio ? QStringLiteral("aac") : QStringLiteral("hevc");
    row.mediaType = mediaType;
    return row;
}

QList<RecordingSegment> allRows(RecordingManager &manager)
{
    QList<RecordingSegment> rows = await(manager.databaseManager()->fetchAllRecordingsNewestFirst());
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QString writeChunkFile(const QString &name, qint64 bytes)
{
    const QString path = QDir(AppPaths::recordingsFolder()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
    return path;
}

LogCapture::LogCapture()
{
    setDiagnosticsLoggingEnabled(true);
    flushDebugLog();
    m_startOffset = QFileInfo(AppPaths::logFilePath()).size();
}

QStringList LogCapture::lines() const
{
    flushDebugLog();
    QFile file(AppPaths::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(m_startOffset);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(text); });
}

NotificationCounter::NotificationCounter(const QString &name) : m_count(std::make_shared<int>(0))
{
    m_connection = QObject::connect(&EventBus::instance(), &EventBus::posted,
                                    [count = m_count, name](const QString &posted, const QVariantMap &) {
                                        if (posted == name)
                                            ++*count;
                                    });
}

NotificationCounter::~NotificationCounter()
{
    QObject::disconnect(m_connection);
}

} // namespace quelton::test
