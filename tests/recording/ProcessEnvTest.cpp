// quelton-record as a real process: killed with SIGKILL it leaves readable
// chunks and rows that point at existing files; SIGTERM stops it as quitting
// does, with the last chunks saved.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace quelton;
using namespace quelton::test;

#ifdef QUELTON_RECORD_BINARY

namespace {

class RecorderProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
    }

    void startRecorder()
    {
        recorder.setProgram(QStringLiteral(QUELTON_RECORD_BINARY));
        recorder.setArguments({QStringLiteral("--seconds"), QStringLiteral("120"),
                               QStringLiteral("--chunk-seconds"), QStringLiteral("2"),
                               QStringLiteral("--fps"), QStringLiteral("2"), QStringLiteral("--max-size"),
                               QStringLiteral("320x180"), QStringLiteral("--codec"), QStringLiteral("h264")});
        recorder.start();
        ASSERT_TRUE(recorder.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return recorder.readAllStandardOutput().contains("recording"); },
                              std::chrono::seconds(20)));
    }

    QList<RecordingSegment> rowsOnDisk()
    {
        DatabaseManager database(AppPaths::databasePath());
        await(database.openDatabase());
        return await(database.fetchAllRecordingsNewestFirst());
    }

    QProcess recorder;
    TonePlayer mic{QStringLiteral("micfeed"), 440};
    TonePlayer system{QStringLiteral("sysout"), 660};
};

} // namespace

TEST_F(RecorderProcess, SigkillLeavesEveryFinishedChunkReadable)
{
    startRecorder();
    // Two rotations of the three sources are saved (rows written after each chunk).
    ASSERT_TRUE(waitUntil([&] { return rowsOnDisk().size() >= 6; }, std::chrono::seconds(30)));
    ::kill(recorder.processId(), SIGKILL);
    recorder.waitForFinished();

    const QList<RecordingSegment> rows = rowsOnDisk();
    EXPECT_GE(rows.size(), 4) << "two rotations of three sources were saved";
    for (const RecordingSegment &row : rows) {
        SCOPED_TRACE(row.filePath.toStdString());
        ASSERT_TRUE(QFile::exists(chunkPath(row)));
        EXPECT_TRUE(probeChunk(chunkPath(row)).decodes);
    }
    // The chunks being written at the kill have no row; nothing else does.
    const QStringList files = QDir(AppPaths::recordingsFolder()).entryList(QDir::Files);
    EXPECT_LE(files.size() - rows.size(), 3);
}

TEST_F(RecorderProcess, SigtermStopsAsQuittingDoesAndSavesTheLastChunks)
{
    startRecorder();
    // The first rotation of every source is saved, and the second audio chunks already
    // hold fragments on disk (audio is cut into fragments about once a second).
    ASSERT_TRUE(waitUntil([&] { return rowsOnDisk().size() >= 3; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil(
        [&] {
            QStringList saved;
            for (const RecordingSegment &row : rowsOnDisk())
                saved << QFileInfo(chunkPath(row)).fileName();
            int underWay = 0;
            for (const QString &file :
                 QDir(AppPaths::recordingsFolder()).entryList({QStringLiteral("*.m4a")})) {
                if (saved.contains(file))
                    continue;
                if (probeChunk(AppPaths::recordingsFolder() + u'/' + file).durationSeconds < 0.5)
                    return false;
                ++underWay;
            }
            return underWay == 2;
        },
        std::chrono::seconds(30)));
    QElapsedTimer stopping;
    stopping.start();
    ::kill(recorder.processId(), SIGTERM);
    ASSERT_TRUE(recorder.waitForFinished(15000));
    EXPECT_LE(stopping.elapsed(), 10'500);
    EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(recorder.readAllStandardOutput().contains("rows: "));

    // Every chunk on disk, the ones under way at the signal included, has its row and
    // decodes. (How many rotations happened first depends on the machine's load.)
    const QList<RecordingSegment> rows = rowsOnDisk();
    int video = 0, mic = 0, sys = 0;
    QStringList rowFiles;
    for (const RecordingSegment &row : rows) {
        video += row.mediaType == QLatin1String("video");
        mic += row.displayID == QLatin1String("microphone");
        sys += row.displayID == QLatin1String("system_audio");
        rowFiles << QFileInfo(chunkPath(row)).fileName();
        EXPECT_TRUE(probeChunk(chunkPath(row)).decodes) << row.filePath.toStdString();
    }
    EXPECT_GE(video, 2);
    EXPECT_GE(mic, 2);
    EXPECT_EQ(sys, mic);
    QStringList files = QDir(AppPaths::recordingsFolder()).entryList(QDir::Files);
    files.sort();
    rowFiles.sort();
    EXPECT_EQ(files, rowFiles) << "the last chunks were saved with their rows";
}

namespace {

// Standard output holds only results: "recording", the header, the rows and
// the count.
void expectOnlyResults(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty() || line == "recording" || line.startsWith("id\tdisplay") ||
            line.startsWith("rows: "))
            continue;
        EXPECT_EQ(line.count('\t'), 6) << "not a result line: " << line.toStdString();
    }
}

// An X server of the test's own, to take away while the recorder uses it.
class OwnXServer
{
public:
    OwnXServer()
    {
        for (int number = 150; number < 250 && m_display.isEmpty(); ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_server.start(QStringLiteral("Xvfb"),
                           {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("640x480x24"), QStringLiteral("-noreset"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            if (m_server.waitForStarted() && waitUntil([&] {
                    return QFile::exists(socket) || m_server.state() == QProcess::NotRunning;
                }) &&
                m_server.state() == QProcess::Running)
                m_display = QStringLiteral(":%1").arg(number);
        }
    }
    ~OwnXServer() { takeAway(); }
    QString display() const { return m_display; }
    void takeAway()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace

TEST_F(RecorderProcess, AnUnknownDisplayIsRefusedWithTheListOfDisplays)
{
    recorder.start(QStringLiteral(QUELTON_RECORD_BINARY),
                   {QStringLiteral("--display"), QStringLiteral("bogus")});
    ASSERT_TRUE(recorder.waitForFinished(20000));
    EXPECT_EQ(recorder.exitCode(), 64);
    const QString errors = QString::fromUtf8(recorder.readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String("no display bogus; displays:"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QLatin1String("1920x1080"))) << errors.toStdString();
    EXPECT_TRUE(recorder.readAllStandardOutput().isEmpty());
}

// The X server goes away mid-recording: the reason is on standard error,
// the exit status is 2, and standard output holds only the results.
TEST_F(RecorderProcess, ALostXServerIsReportedOnStandardError)
{
    OwnXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "no X server could be started";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    recorder.setProcessEnvironment(environment);
    recorder.start(QStringLiteral(QUELTON_RECORD_BINARY),
                   {QStringLiteral("--no-audio"), QStringLiteral("--seconds"), QStringLiteral("60"),
                    QStringLiteral("--fps"), QStringLiteral("2"), QStringLiteral("--codec"),
                    QStringLiteral("h264")});
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            output += recorder.readAllStandardOutput();
            return output.contains("recording") || recorder.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(output.contains("recording")) << recorder.readAllStandardError().toStdString();
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    server.takeAway();
    ASSERT_TRUE(recorder.waitForFinished(20000))
        << "the recorder went on without its X server: " << recorder.readAllStandardError().toStdString();
    output += recorder.readAllStandardOutput();
    const QString errors = QString::fromUtf8(recorder.readAllStandardError());
    EXPECT_EQ(recorder.exitCode(), 2);
    EXPECT_TRUE(errors.contains(QLatin1String("The connection to the X server was lost")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QLatin1String("exit status 2"))) << errors.toStdString();
    expectOnlyResults(output);
    EXPECT_TRUE(output.contains("rows: 1")) << "the chunk recorded before is kept";
}

// A damaged database: refused with its reason, and "recording" is never printed.
TEST_F(RecorderProcess, ADamagedDatabaseIsReportedAndNothingIsRecorded)
{
    {
        QFile database(AppPaths::databasePath());
        ASSERT_TRUE(database.open(QIODevice::WriteOnly));
        QByteArray damaged(8192, 'x');
        damaged.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        database.write(damaged);
    }
    ASSERT_EQ(QFileInfo(AppPaths::databasePath()).size(), 8192);
    recorder.start(QStringLiteral(QUELTON_RECORD_BINARY), {QStringLiteral("--no-screen")});
    ASSERT_TRUE(recorder.waitForFinished(30000));
    EXPECT_EQ(recorder.exitCode(), 2);
    const QString errors = QString::fromUtf8(recorder.readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String("The database is damaged")))
        << errors.toStdString() << AppPaths::databasePath().toStdString();
    EXPECT_TRUE(errors.contains(QLatin1String("did not start"))) << errors.toStdString();
    EXPECT_FALSE(recorder.readAllStandardOutput().contains("recording"));
    QFile::remove(AppPaths::databasePath());
}

#endif
