// The recording engine on a real X server and PulseAudio: rotation, rows and
// files, the stop, capture errors and the faults of rotation and saving.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "recording/CaptureError.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quelton;
using namespace quelton::test;

namespace {

constexpr auto kChunk = std::chrono::seconds(2);
// The virtual microphone can take up to two seconds to deliver its first
// buffer; a chunk without any sound leaves no row.
constexpr auto kSoundWarmUp = std::chrono::milliseconds(2500);

void spin(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

QList<RecordingSegment> rowsOf(const QList<RecordingSegment> &rows, const QString &displayID)
{
    QList<RecordingSegment> result;
    for (const RecordingSegment &row : rows) {
        if (row.displayID == displayID)
            result << row;
    }
    return result;
}

QList<RecordingSegment> videoRows(const QList<RecordingSegment> &rows)
{
    QList<RecordingSegment> result;
    for (const RecordingSegment &row : rows) {
        if (row.mediaType == QLatin1String("video"))
            result << row;
    }
    return result;
}

double secondsBetween(const QDateTime &a, const QDateTime &b)
{
    return a.msecsTo(b) / 1000.0;
}

class RecordingEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
        manager = makeReadyManager(quickSettings());
        manager->setChunkIntervalOverride(kChunk);
    }
    void TearDown() override
    {
        if (manager)
            manager->stopAllAndWait();
        manager.reset();
    }

    void startBoth()
    {
        QCoro::waitFor(manager->startRecording());
        QCoro::waitFor(manager->startAudioRecording());
        ASSERT_TRUE(manager->isRecording()) << manager->errorDescription().toStdString();
        ASSERT_TRUE(manager->isRecordingAudio()) << manager->errorDescription().toStdString();
    }

    std::unique_ptr<RecordingManager> manager;
};

} // namespace

// Three rotations with sound on both sources: every row's file exists and
// decodes, row times match the files, screen chunks follow each other without
// a gap of more than one frame, microphone and system chunks come in pairs.
TEST_F(RecordingEngine, RotatingChunksBecomeRowsThatMatchTheirFiles)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    startBoth();
    spin(std::chrono::milliseconds(7300));
    ASSERT_TRUE(manager->stopAllAndWait());

    const QList<RecordingSegment> rows = allRows(*manager);
    const QList<RecordingSegment> video = videoRows(rows);
    const QList<RecordingSegment> micRows = rowsOf(rows, QStringLiteral("microphone"));
    const QList<RecordingSegment> systemRows = rowsOf(rows, QStringLiteral("system_audio"));
    EXPECT_GE(video.size(), 4);
    EXPECT_GE(micRows.size(), 4);
    EXPECT_EQ(micRows.size(), systemRows.size());

    for (const RecordingSegment &row : rows) {
        SCOPED_TRACE(row.filePath.toStdString());
        EXPECT_FALSE(row.filePath.contains(QLatin1Char('/')));
        const ProbedChunk probed = probeChunk(chunkPath(row));
        ASSERT_TRUE(probed.decodes);
        const double rowSeconds = secondsBetween(row.startTime, row.endTime);
        if (row.mediaType == QLatin1String("video")) {
            // The row ends at the last frame's time, and so does the file:
            // a held picture lasts until then.
            EXPECT_NEAR(rowSeconds, probed.durationSeconds, 0.1);
            EXPECT_EQ(row.width, 1920);
            EXPECT_EQ(row.codec, QStringLiteral("h264"));
        } else {
            EXPECT_NEAR(rowSeconds, probed.durationSeconds, 0.1);
        }
    }

    const double frameInterval = 1.0 / quickSettings().frameRate;
    for (int i = 1; i < video.size(); ++i) {
        const double gap = secondsBetween(video[i - 1].endTime, video[i].startTime);
        EXPECT_GE(gap, -0.001) << "chunks " << i - 1 << " and " << i << " overlap";
        EXPECT_LE(gap, frameInterval + 0.001) << "gap between chunks " << i - 1 << " and " << i;
    }
    // Both sources are cut at the same instants: each microphone chunk ends
    // with its system-audio partner (a source that woke up late starts later).
    for (int i = 0; i < std::min(micRows.size(), systemRows.size()); ++i) {
        EXPECT_LE(std::abs(secondsBetween(micRows[i].endTime, systemRows[i].endTime)), 0.25) << "pair " << i;
        if (i > 0) {
            EXPECT_LE(std::abs(secondsBetween(micRows[i].startTime, systemRows[i].startTime)), 0.25)
                << "pair " << i;
        }
    }
}

// Whoever reloads on the stop notification already sees the last chunk.
TEST_F(RecordingEngine, StopSavesTheLastRowBeforeTheStopNotification)
{
    QCoro::waitFor(manager->startRecording());
    ASSERT_TRUE(manager->isRecording());
    spin(std::chrono::milliseconds(1500));

    int videoRowsAtNotification = -1;
    DatabaseManager *database = manager->databaseManager();
    auto connection = QObject::connect(
        &EventBus::instance(), &EventBus::posted, [&](const QString &name, const QVariantMap &) {
            if (name != events::RecordingDidStop)
                return;
            videoRowsAtNotification =
                int(videoRows(database->fetchAllRecordingsNewestFirst().result()).size());
        });
    QCoro::waitFor(manager->stopRecording(false));
    QObject::disconnect(connection);

    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(videoRowsAtNotification, 1);
    EXPECT_EQ(videoRows(allRows(*manager)).size(), 1);
}

// A capture that died delivers nothing more: recording stops with the error
// instead of repeating the last picture.
TEST_F(RecordingEngine, ACaptureErrorStopsTheRecordingAndPublishesTheError)
{
    QCoro::waitFor(manager->startRecording());
    ASSERT_TRUE(manager->isRecording());
    spin(std::chrono::milliseconds(1200));
    LogCapture log;

    manager->handleCaptureError(
        CaptureError(CaptureError::Kind::displayLost, QStringLiteral("Display went away")),
        manager->currentDisplay()->id);

    ASSERT_TRUE(waitUntil([&] { return !manager->isRecording(); }));
    EXPECT_EQ(manager->errorDescription(), QStringLiteral("Capture error: Display went away"));
    EXPECT_TRUE(log.contains(QStringLiteral("Capture error for display ")));
    EXPECT_EQ(videoRows(allRows(*manager)).size(), 1) << "the chunk so far is kept";
}

// A rotation tick that was queued before the stop ran must not leave writers
// that no stop will ever finish.
TEST_F(RecordingEngine, ARotationAfterTheStopDoesNothing)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    startBoth();
    spin(std::chrono::milliseconds(800));
    ASSERT_TRUE(manager->stopAllAndWait());
    const QStringList filesAfterStop = QDir(AppPaths::recordingsFolder()).entryList(QDir::Files);

    QCoro::waitFor(manager->rotateChunk());
    QCoro::waitFor(manager->rotateAudioChunk());
    spin(std::chrono::milliseconds(300));

    EXPECT_EQ(QDir(AppPaths::recordingsFolder()).entryList(QDir::Files), filesAfterStop);
}

// When the next chunk's file cannot be made, the chunks that were being
// recorded are still finished and saved; recording goes on.
TEST_F(RecordingEngine, AFailedRotationStillSavesTheOldChunks)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    manager->setChunkIntervalOverride(std::chrono::minutes(10));
    startBoth();
    spin(kSoundWarmUp);

    manager->setChunkFileReserver(
        [](const QString &) -> QString { throw std::runtime_error("disk refused"); });
    QCoro::waitFor(manager->rotateAudioChunk());
    QCoro::waitFor(manager->rotateChunk());
    manager->setChunkFileReserver({});
    ASSERT_TRUE(waitUntil([&] {
        const QList<RecordingSegment> rows = allRows(*manager);
        return rowsOf(rows, QStringLiteral("microphone")).size() == 1 &&
               rowsOf(rows, QStringLiteral("system_audio")).size() == 1;
    }));
    EXPECT_TRUE(manager->isRecordingAudio());
    EXPECT_TRUE(manager->isRecording());

    // The next rotation recovers; the screen chunk kept its writer all along.
    QCoro::waitFor(manager->rotateAudioChunk());
    spin(std::chrono::milliseconds(800));
    ASSERT_TRUE(manager->stopAllAndWait());
    const QList<RecordingSegment> rows = allRows(*manager);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("microphone")).size(), 2);
    EXPECT_EQ(videoRows(rows).size(), 1);
    for (const RecordingSegment &row : rows)
        EXPECT_TRUE(probeChunk(chunkPath(row)).decodes) << row.filePath.toStdString();
}

// A chunk whose row could not be saved is not transcribed or indexed.
TEST_F(RecordingEngine, AFailedRowInsertIsLoggedAndTheChunkIsNotProcessed)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    QCoro::waitFor(manager->startAudioRecording());
    ASSERT_TRUE(manager->isRecordingAudio());
    spin(kSoundWarmUp);
    LogCapture log;
    // Another process breaks the database under the engine.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sqlite3"),
                                {AppPaths::databasePath(), QStringLiteral("DROP TABLE recordings;")}),
              0);

    QCoro::waitFor(manager->stopAudioRecording(false));
    spin(std::chrono::milliseconds(300));

    EXPECT_TRUE(log.contains(QStringLiteral("❌ Failed to save audio chunk: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Audio chunk finished and saved")));
    EXPECT_FALSE(log.contains(QStringLiteral("left untranscribed")));
}

// A chunk whose name is already taken (two chunks started in the same
// second) gets a file of its own; the file that was there is not touched.
TEST_F(RecordingEngine, ChunksWhoseNameIsTakenGetFilesOfTheirOwn)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    manager->setChunkIntervalOverride(std::chrono::minutes(10));
    // Saved chunks under every name the next seconds would give.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList taken;
    for (int second = 0; second < 4; ++second) {
        const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyyMMdd_HHmmss"));
        for (const QString &name :
             {QStringLiteral("audio_%1.m4a").arg(stamp), QStringLiteral("sys_audio_%1.m4a").arg(stamp)}) {
            writeChunkFile(name, 11);
            taken << name;
        }
    }
    QCoro::waitFor(manager->startAudioRecording());
    ASSERT_TRUE(manager->isRecordingAudio());
    spin(kSoundWarmUp);
    QCoro::waitFor(manager->stopAudioRecording(false));

    for (const QString &name : taken) {
        QFile file(QDir(AppPaths::recordingsFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.size(), 11) << name.toStdString();
    }
    const QList<RecordingSegment> rows = allRows(*manager);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("microphone")).size(), 1);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("system_audio")).size(), 1);
    for (const RecordingSegment &row : rows) {
        EXPECT_FALSE(taken.contains(row.filePath)) << row.filePath.toStdString();
        EXPECT_TRUE(row.filePath.contains(QStringLiteral("_2.m4a"))) << row.filePath.toStdString();
        EXPECT_TRUE(probeChunk(chunkPath(row)).decodes) << row.filePath.toStdString();
    }
}

// Quitting returns once both stops are done and every chunk has its row,
// including a chunk a rotation was still finishing.
TEST_F(RecordingEngine, QuitWaitsForBothStopsAndTheLastRows)
{
    TonePlayer mic(QStringLiteral("micfeed"), 440);
    TonePlayer system(QStringLiteral("sysout"), 660);
    startBoth();
    spin(std::chrono::milliseconds(2600)); // one rotation in flight or just done

    QFuture<void> quit = manager->stopAllForQuit();
    await(quit);

    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(manager->isRecordingAudio());
    EXPECT_FALSE(manager->isAnyRecording());
    const QList<RecordingSegment> rows = allRows(*manager);
    EXPECT_EQ(videoRows(rows).size(), 2);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("microphone")).size(), 2);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("system_audio")).size(), 2);
}
