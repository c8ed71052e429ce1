// The frame router between the capture thread and the chunk writers.
#include "recording/VideoFrameRouter.h"

#include "EngineTestSupport.h"
#include "recording/VideoChunkWriter.h"
#include "support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

// A captured frame whose pixels live in a QImage; `owner` reports when the
// pixel memory is released.
ScreenSampleBuffer makeFrame(std::chrono::nanoseconds time, QRgb colour, std::weak_ptr<void> *owner = nullptr)
{
    auto image = std::make_shared<QImage>(64, 36, QImage::Format_RGB32);
    image->fill(colour);
    if (owner)
        *owner = image;
    ScreenSampleBuffer frame;
    frame.status = ScreenFrameStatus::complete;
    frame.image = std::make_shared<ScreenImage>(image->constBits(), image->width(), image->height(),
                                                int(image->bytesPerLine()), image);
    frame.presentationTime = time;
    return frame;
}

std::shared_ptr<VideoChunkWriter> startedWriter(const QString &path)
{
    RecordingSettings settings = quickSettings();
    DisplayInfo display = DisplayInfo::fromDisplay(1, 64, 36);
    auto writer = std::make_shared<VideoChunkWriter>(path, settings, display);
    writer->start();
    return writer;
}

} // namespace

TEST(VideoFrameRouter, FramesWithoutAWriterAreDroppedAndNotRemembered)
{
    VideoFrameRouter router;
    const QDateTime before = router.lastAppendTime();
    router.append(makeFrame(std::chrono::seconds(1), qRgb(255, 0, 0)));
    EXPECT_FALSE(router.lastSampleBuffer().has_value());
    EXPECT_EQ(router.lastAppendTime(), before);
}

// A stop forgets the last picture, so nothing of one recording is repeated
// into the next (which may be of another display).
TEST(VideoFrameRouter, RoutedFramesReachTheWriterAndResetForgetsTheLastOne)
{
    const QString path = scratchDir() + QStringLiteral("/chunk.mp4");
    std::shared_ptr<VideoChunkWriter> writer = startedWriter(path);
    VideoFrameRouter router;
    router.setWriter(writer);
    for (int i = 0; i < 4; ++i)
        router.append(makeFrame(std::chrono::milliseconds(500 * i), qRgb(0, 60 * i, 0)));
    ASSERT_TRUE(router.lastSampleBuffer().has_value());
    EXPECT_EQ(router.lastSampleBuffer()->presentationTime, std::chrono::milliseconds(1500));

    router.reset();
    EXPECT_EQ(router.writer(), nullptr);
    EXPECT_FALSE(router.lastSampleBuffer().has_value());

    const RecordingSegment segment = await(writer->finish());
    EXPECT_EQ(probeChunk(path).videoPackets, 4);
    EXPECT_NEAR(segment.startTime.msecsTo(segment.endTime) / 1000.0, 1.5, 0.01);
}

// The writer's queue may hold a frame long after the capture dropped it: the
// pixels stay alive exactly as long as the image does.
TEST(VideoFrameRouter, RetainedImagesKeepThePixelsAliveUntilTheyGo)
{
    std::weak_ptr<void> owner;
    QImage retained;
    {
        const ScreenSampleBuffer frame = makeFrame(std::chrono::seconds(1), qRgb(10, 20, 30), &owner);
        retained = VideoFrameRouter::retainedImage(frame);
    }
    ASSERT_FALSE(owner.expired());
    EXPECT_EQ(retained.pixel(5, 5), qRgb(10, 20, 30));
    QImage copy = retained; // shares the pixels
    retained = QImage();
    EXPECT_FALSE(owner.expired());
    copy = QImage();
    EXPECT_TRUE(owner.expired());
}

// A rotation cuts both chunks at one instant, whatever arrives late or out of
// order around it: the old chunk ends with the picture on screen at the cut
// and holds nothing stamped after it, the new one opens there, and a report
// stamped before the cut that comes in afterwards (a capture or GUI thread
// running behind) is left out instead of being pushed past the cut.
TEST(VideoFrameRouter, ARotationCutsBothChunksAtOneInstant)
{
    using namespace std::chrono_literals;
    const QString oldPath = scratchDir() + QStringLiteral("/old.mp4");
    const QString newPath = scratchDir() + QStringLiteral("/new.mp4");
    std::shared_ptr<VideoChunkWriter> oldWriter = startedWriter(oldPath);
    VideoFrameRouter router;
    router.setWriter(oldWriter);
    router.append(makeFrame(10s, qRgb(0, 0, 255)));
    router.appendRepeated(10500ms);
    router.append(makeFrame(11000ms, qRgb(0, 255, 0)));
    router.appendRepeated(10500ms + 250ms); // late and older than the last frame: left out

    router.closeWriterAt(11800ms);
    // While the new writer is made: remembered, sent nowhere.
    router.append(makeFrame(11900ms, qRgb(255, 0, 0)));
    std::shared_ptr<VideoChunkWriter> newWriter = startedWriter(newPath);
    router.switchWriter(newWriter, 11800ms);
    router.appendRepeated(11500ms); // stamped before the cut, arrived after it
    router.appendRepeated(12300ms);
    router.appendRepeated(13800ms);

    const RecordingSegment oldSegment = await(oldWriter->finish());
    const RecordingSegment newSegment = await(newWriter->finish());
    EXPECT_EQ(oldWriter->counters().appended, 4);
    EXPECT_NEAR(probeChunk(oldPath).durationSeconds, 1.8, 0.01);
    EXPECT_NEAR(oldSegment.startTime.msecsTo(oldSegment.endTime) / 1000.0, 1.8, 0.01);
    EXPECT_EQ(newWriter->counters().appended, 3);
    EXPECT_NEAR(probeChunk(newPath).durationSeconds, 2.0, 0.01);
    EXPECT_EQ(router.lastSampleBuffer()->presentationTime, 11900ms) << "the newest picture is kept";
}

// The capture's frames and the rotation run on clocks of their own and can
// land a fraction of a millisecond apart: the cut frame is then left out
// rather than pushed a whole frame past the cut.
TEST(VideoFrameRouter, AFrameRightNextToTheCutDoesNotRunTheChunkPastIt)
{
    using namespace std::chrono_literals;
    const QString oldPath = scratchDir() + QStringLiteral("/close_old.mp4");
    const QString newPath = scratchDir() + QStringLiteral("/close_new.mp4");
    std::shared_ptr<VideoChunkWriter> oldWriter = startedWriter(oldPath);
    VideoFrameRouter router;
    router.setWriter(oldWriter);
    router.append(makeFrame(10s, qRgb(0, 0, 255)));
    router.appendRepeated(11999900us); // 0.1 ms before the cut
    router.closeWriterAt(12s);
    std::shared_ptr<VideoChunkWriter> newWriter = startedWriter(newPath);
    router.switchWriter(newWriter, 12s);
    router.appendRepeated(12000100us); // 0.1 ms after it
    router.appendRepeated(12500ms);

    const RecordingSegment oldSegment = await(oldWriter->finish());
    await(newWriter->finish());
    EXPECT_NEAR(probeChunk(oldPath).durationSeconds, 2.0, 0.01);
    EXPECT_NEAR(oldSegment.startTime.msecsTo(oldSegment.endTime) / 1000.0, 2.0, 0.01);
    EXPECT_EQ(newWriter->counters().appended, 2);
    EXPECT_NEAR(probeChunk(newPath).durationSeconds, 0.5, 0.01);
}

// A failed rotation leaves the old writer taking frames after its cut.
TEST(VideoFrameRouter, AReopenedWriterGoesOnAfterTheCut)
{
    using namespace std::chrono_literals;
    const QString path = scratchDir() + QStringLiteral("/reopened.mp4");
    std::shared_ptr<VideoChunkWriter> writer = startedWriter(path);
    VideoFrameRouter router;
    router.setWriter(writer);
    router.append(makeFrame(1s, qRgb(0, 0, 255)));
    router.closeWriterAt(1500ms);
    router.reopenWriter();
    router.append(makeFrame(1200ms, qRgb(0, 255, 0))); // before the cut: left out
    router.append(makeFrame(2s, qRgb(255, 0, 0)));

    const RecordingSegment segment = await(writer->finish());
    EXPECT_EQ(writer->counters().appended, 3);
    EXPECT_EQ(probeChunk(path).videoPackets, 2) << "blue, held through the cut, then red";
    EXPECT_NEAR(segment.startTime.msecsTo(segment.endTime) / 1000.0, 1.0, 0.01);
}
