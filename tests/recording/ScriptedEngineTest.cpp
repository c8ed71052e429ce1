// The recording engine on scripted captures and the real chunk writers, with
// no X server or sound server: chunks, rows and files, and what a capture
// that fails or loses its permission leaves.
#include "EngineTestSupport.h"
#include "ScriptedCaptureFactory.h"
#include "core/AppPaths.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

constexpr int kFrameRate = 10;

QList<RecordingSegment> rowsOf(const QList<RecordingSegment> &rows, const QString &displayID)
{
    QList<RecordingSegment> result;
    for (const RecordingSegment &row : rows) {
        if (row.displayID == displayID)
            result << row;
    }
    return result;
}

QStringList chunkFiles()
{
    return QDir(AppPaths::recordingsFolder()).entryList(QDir::Files);
}

class ScriptedEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppPaths::recordingsFolder()).removeRecursively();
        AppPaths::recordingsFolder();
        QFile::remove(AppPaths::databasePath());
        RecordingSettings settings = quickSettings();
        settings.frameRate = kFrameRate;
        manager = makeReadyManager(settings);
        factory = std::make_shared<ScriptedCaptureFactory>();
        manager->setCaptureFactory(factory);
    }
    void TearDown() override
    {
        manager->stopAllAndWait();
        manager.reset();
    }

    // Waits until every capture has delivered at least this much more.
    void captureFor(int frames, int micBuffers, int systemBuffers)
    {
        const int screenStart = factory->screen ? factory->screen->framesDelivered() : 0;
        const int micStart = factory->mic ? factory->mic->buffersDelivered() : 0;
        const int systemStart = factory->systemAudio ? factory->systemAudio->buffersDelivered() : 0;
        ASSERT_TRUE(waitUntil([&] {
            return (!factory->screen || factory->screen->framesDelivered() >= screenStart + frames) &&
                   (!factory->mic || factory->mic->buffersDelivered() >= micStart + micBuffers) &&
                   (!factory->systemAudio ||
                    factory->systemAudio->buffersDelivered() >= systemStart + systemBuffers);
        }));
    }

    std::unique_ptr<RecordingManager> manager;
    std::shared_ptr<ScriptedCaptureFactory> factory;
};

TEST_F(ScriptedEngine, RotatedChunksOfEveryKindAreSavedAndDecode)
{
    QCoro::waitFor(manager->startRecording());
    QCoro::waitFor(manager->startAudioRecording());
    ASSERT_TRUE(manager->isRecording());
    ASSERT_TRUE(manager->isRecordingAudio());
    ASSERT_EQ(manager->currentDisplay()->id, QStringLiteral("77"));

    captureFor(6, 40, 20);
    QCoro::waitFor(manager->rotateChunk());
    QCoro::waitFor(manager->rotateAudioChunk());
    captureFor(6, 40, 20);
    QCoro::waitFor(manager->stopRecording());
    QCoro::waitFor(manager->stopAudioRecording());
    EXPECT_FALSE(manager->isAnyRecording());

    // The rotated chunks are finished in the background.
    ASSERT_TRUE(waitUntil([&] { return allRows(*manager).size() == 6; })) << allRows(*manager).size();
    const QList<RecordingSegment> rows = allRows(*manager);
    const QList<RecordingSegment> video = rowsOf(rows, QStringLiteral("77"));
    ASSERT_EQ(video.size(), 2);
    // The chunks meet at the rotation: no overlap, no gap beyond one frame.
    const qint64 gapMs = video[0].endTime.msecsTo(video[1].startTime);
    EXPECT_GE(gapMs, 0);
    EXPECT_LE(gapMs, 1000 / kFrameRate);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("microphone")).size(), 2);
    EXPECT_EQ(rowsOf(rows, QStringLiteral("system_audio")).size(), 2);
    for (const RecordingSegment &row : rows) {
        const ProbedChunk chunk = probeChunk(chunkPath(row));
        EXPECT_TRUE(chunk.decodes) << row.filePath.toStdString();
        const double rowSeconds = row.startTime.msecsTo(row.endTime) / 1000.0;
        EXPECT_NEAR(chunk.durationSeconds, rowSeconds, 0.2) << row.filePath.toStdString();
    }
}

TEST_F(ScriptedEngine, CaptureThatStopsByItselfEndsRecordingWithItsErrorAndKeepsTheChunk)
{
    QCoro::waitFor(manager->startRecording());
    ASSERT_TRUE(manager->isRecording());
    captureFor(4, 0, 0);

    factory->screen->failWith(
        CaptureError(CaptureError::Kind::displayLost, QStringLiteral("The display went away")));
    ASSERT_TRUE(waitUntil([&] { return !manager->isRecording(); }));
    EXPECT_TRUE(manager->errorDescription().contains(QStringLiteral("The display went away")))
        << manager->errorDescription().toStdString();
    ASSERT_TRUE(waitUntil([&] { return allRows(*manager).size() == 1; }));
    EXPECT_TRUE(probeChunk(chunkPath(allRows(*manager).first())).decodes);
}

TEST_F(ScriptedEngine, CaptureThatCannotStartLeavesNoRecordingAndNoFile)
{
    factory->screenStartError =
        CaptureError(CaptureError::Kind::displayUnavailable, QStringLiteral("No display to capture"));
    QCoro::waitFor(manager->startRecording());
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(manager->isStartingRecording());
    EXPECT_FALSE(manager->currentDisplay().has_value());
    EXPECT_TRUE(manager->errorDescription().contains(QStringLiteral("No display to capture")))
        << manager->errorDescription().toStdString();
    EXPECT_TRUE(waitUntil([] { return chunkFiles().isEmpty(); })) << chunkFiles().join(u' ').toStdString();
    EXPECT_TRUE(allRows(*manager).isEmpty());
}

TEST_F(ScriptedEngine, NoMicrophoneKeepsAudioRecordingOff)
{
    factory->micAvailable = false;
    QCoro::waitFor(manager->startAudioRecording());
    EXPECT_FALSE(manager->isRecordingAudio());
    EXPECT_FALSE(manager->isStartingAudioRecording());
    EXPECT_TRUE(chunkFiles().isEmpty());
}

TEST_F(ScriptedEngine, LostPermissionStopsOnlyThatRecording)
{
    QCoro::waitFor(manager->startRecording());
    QCoro::waitFor(manager->startAudioRecording());
    captureFor(3, 10, 5);

    factory->screenAvailable = false;
    QCoro::waitFor(manager->checkPermissions());
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(manager->isRecordingAudio());

    factory->micAvailable = false;
    QCoro::waitFor(manager->checkPermissions());
    EXPECT_FALSE(manager->isRecordingAudio());
}

} // namespace
