// What faults leave behind, each made for real: a filesystem that fills up
// mid-chunk, chunk files without rows after a kill, and a damaged database.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "recording/OrphanChunkAdopter.h"
#include "store/ChunkFileNames.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace quelton;
using namespace quelton::test;
using namespace std::chrono_literals;

namespace {

void spin(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

// Every chunk file of the recordings folder (not the unreadable folder).
QStringList chunkFiles()
{
    QStringList names;
    for (const QString &name : QDir(AppPaths::recordingsFolder()).entryList(QDir::Files))
        if (parseChunkFileName(name))
            names << name;
    return names;
}

QSet<QString> rowFiles(RecordingManager &manager)
{
    QSet<QString> names;
    for (const RecordingSegment &row : allRows(manager))
        names.insert(row.filePath);
    return names;
}

// The data folder on a small filesystem of its own for one test, unmounted
// and the previous data folder restored afterwards.
class SmallDataFilesystem
{
public:
    explicit SmallDataFilesystem(const QString &size)
        : m_previous(qgetenv("XDG_DATA_HOME")), m_mountPoint(scratchDir() + QStringLiteral("/small"))
    {
        QDir().mkpath(m_mountPoint);
        const QByteArray options = "size=" + size.toLatin1() + ",mode=0700";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0,
                            options.constData()) == 0;
        if (m_mounted)
            qputenv("XDG_DATA_HOME", QFile::encodeName(m_mountPoint));
    }
    ~SmallDataFilesystem()
    {
        qputenv("XDG_DATA_HOME", m_previous);
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    qint64 freeBytes() const
    {
        struct statvfs info
        {};
        return ::statvfs(QFile::encodeName(m_mountPoint).constData(), &info) == 0
                   ? qint64(info.f_bavail) * qint64(info.f_frsize)
                   : -1;
    }
    // Fills the filesystem until `leave` bytes are free.
    void fillLeaving(qint64 leave)
    {
        QFile filler(fillerPath());
        filler.open(QIODevice::WriteOnly);
        filler.write(QByteArray(std::max<qint64>(0, freeBytes() - leave), 'f'));
    }
    void freeSpace() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_mountPoint + QStringLiteral("/filler"); }
    QByteArray m_previous;
    QString m_mountPoint;
    bool m_mounted = false;
};

} // namespace

// A disk that fills mid-chunk: the first failed write stops screen and audio
// recording at once with the reason published; nothing stays half-written
// without a row once the next start-up has run; recording starts again once
// there is space.
TEST(FaultEnv, FullDiskStopsAtTheFirstFailedWriteAndLosesNothingWritten)
{
    SmallDataFilesystem disk(QStringLiteral("6m"));
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    {
        std::unique_ptr<RecordingManager> manager = makeReadyManager(quickSettings());
        manager->setChunkIntervalOverride(60s); // no rotation: the fill happens mid-chunk
        disk.fillLeaving(400 * 1024);
        QCoro::waitFor(manager->startRecording());
        QCoro::waitFor(manager->startAudioRecording());
        ASSERT_TRUE(manager->isRecording()) << manager->errorDescription().toStdString();
        ASSERT_TRUE(manager->isRecordingAudio());

        ASSERT_TRUE(waitUntil([&] { return !manager->isRecording() && !manager->isRecordingAudio(); }, 30s))
            << "recording went on with a full disk";
        ASSERT_TRUE(manager->error().has_value());
        EXPECT_EQ(manager->error()->kind(), RecordingManagerError::Kind::writeFailed);
        EXPECT_TRUE(manager->errorDescription().contains(QLatin1String("No space left on device")))
            << manager->errorDescription().toStdString();
        ASSERT_TRUE(manager->stopAllAndWait());
    }

    // Space is freed; the next start-up leaves no chunk file without a row,
    // and every row's file decodes.
    disk.freeSpace();
    std::unique_ptr<RecordingManager> manager = makeReadyManager(quickSettings());
    const QSet<QString> rows = rowFiles(*manager);
    for (const QString &name : chunkFiles())
        EXPECT_TRUE(rows.contains(name)) << name.toStdString() << " has no row";
    EXPECT_GE(rows.size(), 1) << "what was written before the disk filled is kept";
    for (const RecordingSegment &row : allRows(*manager))
        EXPECT_TRUE(probeChunk(chunkPath(row)).decodes) << row.filePath.toStdString();

    // And recording starts again.
    manager->setChunkIntervalOverride(60s);
    QCoro::waitFor(manager->startAudioRecording());
    EXPECT_TRUE(manager->isRecordingAudio()) << manager->errorDescription().toStdString();
    ASSERT_TRUE(manager->stopAllAndWait());
}

#ifdef QUELTON_RECORD_BINARY

// quelton-record killed mid-chunk leaves three files without rows; the next
// start-up adopts each with the row its writer would have written, and moves
// an undecodable one aside without deleting it.
TEST(FaultEnv, StartUpAdoptsWhatAKilledRecorderLeftAndMovesTheUnreadableAside)
{
    QDir(AppPaths::recordingsFolder()).removeRecursively();
    AppPaths::recordingsFolder();
    QFile::remove(AppPaths::databasePath());
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    QProcess recorder;
    recorder.start(QStringLiteral(QUELTON_RECORD_BINARY),
                   {QStringLiteral("--seconds"), QStringLiteral("120"), QStringLiteral("--fps"),
                    QStringLiteral("2"), QStringLiteral("--max-size"), QStringLiteral("320x180"),
                    QStringLiteral("--codec"), QStringLiteral("h264")});
    ASSERT_TRUE(recorder.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return recorder.readAllStandardOutput().contains("recording"); }, 20s));
    spin(4500ms); // within the first chunk (default length: minutes)
    recorder.kill();
    recorder.waitForFinished();

    const QStringList left = chunkFiles();
    ASSERT_EQ(left.size(), 3) << left.join(u' ').toStdString();
    const QString garbage = writeChunkFile(QStringLiteral("audio_20240101_000000.m4a"), 4096);

    std::unique_ptr<RecordingManager> manager = makeReadyManager(quickSettings());
    const QList<RecordingSegment> rows = allRows(*manager);
    ASSERT_EQ(rows.size(), 3);
    for (const RecordingSegment &row : rows) {
        SCOPED_TRACE(row.filePath.toStdString());
        const ProbedChunk probed = probeChunk(chunkPath(row));
        EXPECT_TRUE(probed.decodes);
        // Sound keeps all but about its last second; an unchanging screen
        // writes its held picture out after a second, then every ten.
        const bool video = row.mediaType == QLatin1String("video");
        EXPECT_GE(probed.durationSeconds, video ? 0.9 : 2.0) << "all but the last held stretch is kept";
        EXPECT_NEAR(row.startTime.msecsTo(row.endTime) / 1000.0, probed.durationSeconds, 0.2);
        const auto name = parseChunkFileName(row.filePath);
        ASSERT_TRUE(name);
        EXPECT_EQ(row.displayID, name->displayID);
        EXPECT_EQ(row.mediaType, name->mediaType);
        EXPECT_LE(std::abs(name->start.secsTo(row.startTime)), 1);
        if (row.mediaType == QLatin1String("video")) {
            EXPECT_EQ(row.width, 1920);
            EXPECT_EQ(row.codec, QStringLiteral("h264"));
        }
    }
    EXPECT_FALSE(QFile::exists(garbage));
    const QString aside = QDir(AppPaths::recordingsFolder())
                              .filePath(unreadableChunksFolderName() + u'/' + QFileInfo(garbage).fileName());
    EXPECT_TRUE(QFile::exists(aside));
    EXPECT_EQ(QFileInfo(aside).size(), 4096);
}

#endif

// A database with one damaged page: the engine says so, refuses to record,
// leaves the file byte for byte, and starts again on a new database when the
// user moves the damaged one aside.
TEST(FaultEnv, DamagedDatabaseRefusesRecordingUntilMovedAside)
{
    QDir(AppPaths::recordingsFolder()).removeRecursively();
    AppPaths::recordingsFolder();
    const QString path = AppPaths::databasePath();
    QFile::remove(path);
    {
        DatabaseManager db(path);
        await(db.openDatabase());
        for (int i = 0; i < 100; ++i)
            await(
                db.insertRecording(makeRow(QStringLiteral("microphone"), QStringLiteral("audio"), 1000 + i,
                                           1001 + i, QStringLiteral("audio_%1_padding_padding.m4a").arg(i))));
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(2 * 4096)); // page 3: rows of the recordings table
        file.write(QByteArray(4096, '\x5a'));
    }
    QFile damagedFile(path);
    ASSERT_TRUE(damagedFile.open(QIODevice::ReadOnly));
    const QByteArray damaged = damagedFile.readAll();
    damagedFile.close();

    std::unique_ptr<RecordingManager> manager = makeReadyManager(quickSettings());
    ASSERT_TRUE(manager->error().has_value());
    EXPECT_EQ(manager->error()->kind(), RecordingManagerError::Kind::databaseDamaged);
    EXPECT_TRUE(manager->errorDescription().contains(QLatin1String("The database is damaged")));
    QCoro::waitFor(manager->startAudioRecording());
    EXPECT_FALSE(manager->isRecordingAudio());
    ASSERT_TRUE(damagedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(damagedFile.readAll(), damaged) << "the damaged file was written into";
    damagedFile.close();

    QCoro::waitFor(manager->moveDamagedDatabaseAside());
    EXPECT_FALSE(manager->error().has_value()) << manager->errorDescription().toStdString();
    const QStringList kept =
        QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("db-damaged-*.sqlite3")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QFileInfo(path).absolutePath() + u'/' + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);

    manager->setChunkIntervalOverride(60s);
    QCoro::waitFor(manager->startAudioRecording());
    EXPECT_TRUE(manager->isRecordingAudio()) << manager->errorDescription().toStdString();
    ASSERT_TRUE(manager->stopAllAndWait());
    manager.reset();
    for (const QString &name : kept)
        QFile::remove(QFileInfo(path).absolutePath() + u'/' + name);
}
