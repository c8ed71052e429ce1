#include "StoreTestSupport.h"

#include "TestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <ctime>

#include <QFile>

namespace quelton::test {

QDateTime utc(int hour, int minute, int second)
{
    return QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second), Qt::UTC);
}

RecordingSegment makeRecording(const QDateTime &start, const QDateTime &end, const QString &mediaType,
                               qint64 fileSize, const QString &filePath)
{
    const bool audio = mediaType == QLatin1String("audio");
    RecordingSegment r;
    r.id = RecordingSegment::makeID();
    r.displayID = audio ? QStringLiteral("microphone") : QStringLiteral("1");
    r.startTime = start;
    r.endTime = end;
    r.filePath =
        filePath.isEmpty() ? r.id + (audio ? QStringLiteral(".m4a") : QStringLiteral(".mp4")) : filePath;
    r.fileSize = fileSize;
    r.width = audio ? 0 : 1920;
    r.height = audio ? 0 : 1080;
    r.frameRate = audio ? 0 : 1;
    r.codec = audio ? QStringLiteral("aac") : QStringLiteral("hevc");
    r.mediaType = mediaType;
    return r;
}

OpenDatabase::OpenDatabase()
    : folder(scratchDir()), path(folder + QStringLiteral("/db.sqlite3")),
      db(std::make_unique<DatabaseManager>(path))
{
    await(db->openDatabase());
}

void sqlExec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

qint64 sqlCount(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

TimeZoneOverride::TimeZoneOverride(const char *zone)
    : m_previous(qgetenv("TZ")), m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

TimeZoneOverride::~TimeZoneOverride()
{
    if (m_hadPrevious)
        qputenv("TZ", m_previous);
    else
        qunsetenv("TZ");
    tzset();
}

} // namespace quelton::test

#include <sys/stat.h>

namespace quelton::test {
int unixMode(const QString &path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}
} // namespace quelton::test
