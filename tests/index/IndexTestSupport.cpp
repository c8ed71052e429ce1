#include "IndexTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sqlite3.h>

#include <stdexcept>

namespace quelton::test {

TinyEncoder writeTinyEncoder(const QString &folder, const QStringList &texts)
{
    const QString reference = scratchDir() + QStringLiteral("/reference.json");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  {sourceDir() + QStringLiteral("/tests/index/make_index_model.py"), folder, reference});
    process.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("make_index_model.py failed");
    QFile file(reference);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no reference written");
    TinyEncoder encoder{folder, {}};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::vector<double> values;
        for (const QJsonValue &value : it.value().toArray())
            values.push_back(value.toDouble());
        encoder.reference.insert(it.key(), values);
    }
    return encoder;
}

IndexDatabase::IndexDatabase() : path(scratchDir() + QStringLiteral("/db.sqlite3"))
{
    db = std::make_unique<DatabaseManager>(path);
    await(db->openDatabase());
}

RecordingSegment makeRecording(const QDateTime &start, double seconds, const QString &mediaType,
                               const QString &filePath)
{
    const bool audio = mediaType == QLatin1String("audio");
    RecordingSegment r;
    r.id = RecordingSegment::makeID();
    r.displayID = audio ? QStringLiteral("microphone") : QStringLiteral("1");
    r.startTime = start;
    r.endTime = start.addMSecs(qint64(seconds * 1000));
    r.filePath =
        filePath.isEmpty() ? r.id + (audio ? QStringLiteral(".m4a") : QStringLiteral(".mp4")) : filePath;
    r.fileSize = 1000;
    r.width = audio ? 0 : 640;
    r.height = audio ? 0 : 360;
    r.frameRate = audio ? 0 : 2;
    r.codec = audio ? QStringLiteral("aac") : QStringLiteral("h264");
    r.mediaType = mediaType;
    return r;
}

Transcript makeTranscript(const QString &recordingID, double start, double end, const QString &text)
{
    return Transcript{std::nullopt, recordingID, start, end, text, std::nullopt, {}};
}

namespace {

sqlite3 *openFile(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the test database");
    return db;
}

} // namespace

void sqlExec(const QString &path, const char *sql)
{
    sqlite3 *db = openFile(path);
    char *error = nullptr;
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK)
        throw std::runtime_error("sqlExec failed: " + message);
}

qint64 sqlCount(const QString &path, const char *sql)
{
    sqlite3 *db = openFile(path);
    sqlite3_stmt *statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

} // namespace quelton::test
