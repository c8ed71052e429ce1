// The hover preview's frame source on real chunk files: whatever it answers
// from (a fresh decode, a reader left open, its cache, its prefetched
// neighbours), the picture is the frame on screen at the moment asked.
#include "timeline/HoverFrameSource.h"
#include "MediaFixtures.h"
#include "core/AppPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace quelton;
using namespace quelton::test;

namespace {

struct Chunk
{
    QString name;
    int frameRate;
    int frameCount;
};

// Two chunks told apart by their rates: the same moment shows another index.
const Chunk Chunks[] = {{QStringLiteral("hover_a.mp4"), 2, 40}, {QStringLiteral("hover_b.mp4"), 1, 30}};
const QDateTime Base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

void writeChunks()
{
    for (const Chunk &chunk : Chunks) {
        const QString path = QDir(AppPaths::recordingsFolder()).filePath(chunk.name);
        if (!QFile::exists(path)) {
            QDir().mkpath(AppPaths::recordingsFolder());
            writeCodedVideo(path, VideoEncoder::Codec::H264, QSize(320, 180), chunk.frameRate,
                            chunk.frameCount);
        }
    }
}

RecordingSegment segmentOf(const QString &name, int seconds = 60)
{
    RecordingSegment segment;
    segment.id = RecordingSegment::makeID();
    segment.startTime = Base;
    segment.endTime = Base.addSecs(seconds);
    segment.mediaType = QStringLiteral("video");
    segment.filePath = name;
    return segment;
}

int expectedIndex(const Chunk &chunk, double seconds)
{
    return std::clamp(int(std::floor(seconds * chunk.frameRate + 1e-9)), 0, chunk.frameCount - 1);
}

struct Request
{
    int chunk;
    double seconds;
    bool waitForAnswer = true; // false: the next request follows at once
};

struct Case
{
    const char *name;
    QList<Request> requests;
};

} // namespace

TEST(HoverFrameSource, AnswersTheFrameOnScreenWhateverItAnswersFrom)
{
    writeChunks();
    const Case cases[] = {
        {"forward within a key-frame run", {{0, 1.0}, {0, 1.6}, {0, 2.2}, {0, 4.9}}},
        {"back across key frames", {{0, 12.3}, {0, 5.1}, {0, 4.99}, {0, 0}}},
        {"the same moment, then frame edges", {{0, 7.5}, {0, 7.5}, {0, 7.49}, {0, 8.0}, {0, 7.0}}},
        {"past the end and back", {{0, 25}, {0, 19.99}, {0, 19.5}, {0, 0.2}}},
        {"two chunks in turn", {{0, 3.2}, {1, 3.2}, {0, 3.7}, {1, 10.4}, {0, 10.4}, {1, 2.9}}},
        {"requests that do not wait",
         {{0, 6.1, false}, {0, 9.9, false}, {1, 4.0, false}, {0, 2.4}, {0, 2.6}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A cache of four frames: the neighbours push the older answers out.
        HoverFrameSource source(QSize(160, 90), 4);
        QList<std::pair<QFuture<QImage>, int>> pending;
        for (const Request &request : test.requests) {
            const Chunk &chunk = Chunks[request.chunk];
            QFuture<QImage> answer =
                source.frameAt(segmentOf(chunk.name), Base.addMSecs(qint64(request.seconds * 1000)));
            pending.append({answer, expectedIndex(chunk, request.seconds)});
            if (!request.waitForAnswer)
                continue;
            for (auto &[future, expected] : pending) {
                const QImage picture = await(future);
                ASSERT_FALSE(picture.isNull());
                EXPECT_LE(picture.width(), 160);
                EXPECT_EQ(readFrameIndex(picture), expected);
            }
            pending.clear();
            QThread::msleep(30); // time for the neighbours
        }
    }
}

TEST(HoverFrameSource, RestingOnOneMomentIsAnsweredFromTheCache)
{
    writeChunks();
    HoverFrameSource source(QSize(160, 90));
    const RecordingSegment segment = segmentOf(Chunks[0].name);
    ASSERT_FALSE(await(source.frameAt(segment, Base.addSecs(5))).isNull());
    EXPECT_EQ(source.cacheHits(), 0);
    EXPECT_EQ(readFrameIndex(await(source.frameAt(segment, Base.addMSecs(5200)))), 10);
    EXPECT_EQ(source.cacheHits(), 1);
}

TEST(HoverFrameSource, AChunkThatCannotBeReadGivesANullPicture)
{
    writeChunks();
    const QString damaged = QDir(AppPaths::recordingsFolder()).filePath(QStringLiteral("hover_damaged.mp4"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    HoverFrameSource source(QSize(160, 90));
    const struct
    {
        const char *name;
        RecordingSegment segment;
    } cases[] = {
        {"missing file", segmentOf(QStringLiteral("hover_missing.mp4"))},
        {"not a video", segmentOf(QStringLiteral("hover_damaged.mp4"))},
        {"outside the recordings folder", segmentOf(QStringLiteral("../hover_a.mp4"))},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_TRUE(await(source.frameAt(test.segment, Base.addSecs(3))).isNull());
    }
    // A good chunk still reads after the failures.
    EXPECT_EQ(readFrameIndex(await(source.frameAt(segmentOf(Chunks[1].name), Base.addSecs(3)))), 3);
}
