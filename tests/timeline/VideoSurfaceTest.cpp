// The video surface paints the player's picture fitted into itself, on black.
#include "../media/MediaFixtures.h"
#include "../playback/PlaybackFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/CompositionPlayer.h"
#include "platform/media/NullAudioOutput.h"
#include "timeline/VideoSurfaceWidget.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

TEST(VideoSurface, PicturesFitInsideWithTheirAspectRatio)
{
    EXPECT_EQ(VideoSurfaceWidget::fittedRect({1920, 1080}, {0, 0, 960, 1080}), QRect(0, 270, 960, 540));
    EXPECT_EQ(VideoSurfaceWidget::fittedRect({1080, 1920}, {0, 0, 1920, 1080}), QRect(656, 0, 607, 1080));
    EXPECT_EQ(VideoSurfaceWidget::fittedRect({320, 180}, {10, 10, 640, 360}), QRect(10, 10, 640, 360));
    EXPECT_TRUE(VideoSurfaceWidget::fittedRect({}, {0, 0, 10, 10}).isEmpty());
}

TEST(VideoSurface, PaintsThePictureAtTheSoughtTime)
{
    const QString video = scratchDir() + QStringLiteral("/chunk_surface.mp4");
    writeIndexedVideo(video, 400, 20, 10);
    Composition composition;
    const int32_t track = composition.addTrack(CompositionMediaType::Video);
    composition.insertTimeRange(track, ticksFromSeconds(2.0), video, 0, ticksFromSeconds(1.0));
    CompositionPlayer player(std::make_unique<NullAudioOutput>());
    VideoSurfaceWidget surface;
    surface.resize(640, 480);
    surface.setPlayer(&player);
    player.setComposition(std::make_shared<const Composition>(composition));

    QSignalSpy done(&player, &CompositionPlayer::seekCompleted);
    player.seek(ticksFromSeconds(1.75), 0, 0);
    ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
    const QImage painted = surface.grab().toImage();
    const QRect fitted = VideoSurfaceWidget::fittedRect({320, 180}, surface.rect());
    EXPECT_EQ(readFrameIndex(painted.copy(fitted)), 407);
    EXPECT_EQ(painted.pixelColor(5, 5), QColor(Qt::black)); // the letterbox

    player.seek(ticksFromSeconds(0.5), 0, 0); // an empty stretch: black
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(surface.grab().toImage().pixelColor(320, 240), QColor(Qt::black));
}
