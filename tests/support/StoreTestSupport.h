#pragma once

#include "store/DatabaseManager.h"
#include "store/Records.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace quelton::test {

// A time of day on a fixed day (2024-05-06) in UTC.
QDateTime utc(int hour, int minute, int second = 0);

// A `recordings` row of a video chunk of display "1" (1920x1080 HEVC at
// 1 fps) or, for mediaType "audio", a microphone chunk; its file is named after
// its id unless given.
RecordingSegment makeRecording(const QDateTime &start, const QDateTime &end,
                               const QString &mediaType = QStringLiteral("video"), qint64 fileSize = 1000,
                               const QString &filePath = {});

// A database in a fresh scratch folder, opened.
struct OpenDatabase
{
    OpenDatabase();
    QString folder;
    QString path;
    std::unique_ptr<DatabaseManager> db;
};

// Runs one statement of a test's own directly on a file (fixtures).
void sqlExec(const QString &path, const char *sql);
qint64 sqlCount(const QString &path, const char *sql);

// Sets TZ for the process (and back when the object goes away).
class TimeZoneOverride
{
public:
    explicit TimeZoneOverride(const char *zone);
    ~TimeZoneOverride();

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace quelton::test

namespace quelton::test {
// The permission bits of a file or folder (e.g. 0600).
int unixMode(const QString &path);
} // namespace quelton::test
