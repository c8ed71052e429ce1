#include "IndexTestSupport.h"

#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "index/OCRIndexService.h"
#include "index/ScreenChunkReader.h"
#include "index/ScreenTextReading.h"
#include "platform/media/VideoEncoder.h"
#include "platform/ocr/AverageHash.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

RecognizedLine line(const char *text, double x, double y, float confidence = 0.9f)
{
    return RecognizedLine{QString::fromUtf8(text), QRectF(x, y, 0.2, 0.03), confidence};
}

QStringList texts(const QList<RecognizedLine> &lines)
{
    QStringList result;
    for (const RecognizedLine &l : lines)
        result << l.text;
    return result;
}

RecognitionResult result(const char *text)
{
    return RecognitionResult{QString::fromUtf8(text), QStringLiteral("[]"), 0.8};
}

struct DrawnLine
{
    QString text;
    QString family;
    int pixelSize;
    QPoint at; // baseline start, from the top-left
};

QImage page(const QSize &size, const QList<DrawnLine> &lines, bool darkBlock)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (darkBlock) // changes the picture's average hash, as a new window would
        painter.fillRect(QRect(size.width() * 2 / 3, 0, size.width() / 3, size.height()), QColor(40, 40, 60));
    painter.setPen(Qt::black);
    for (const DrawnLine &l : lines) {
        QFont font(l.family);
        font.setPixelSize(l.pixelSize);
        painter.setFont(font);
        painter.drawText(l.at, l.text);
    }
    return image;
}

const QSize kChunkSize(960, 540);

const QList<DrawnLine> kFirstPage{
    {QStringLiteral("Quarterly budget review meeting"), QStringLiteral("DejaVu Sans"), 30, {60, 100}},
    {QStringLiteral("Отчет о продажах за март"), QStringLiteral("DejaVu Serif"), 28, {60, 200}},
    {QStringLiteral("Server deploy at noon today"), QStringLiteral("DejaVu Sans Mono"), 24, {60, 300}},
};
const QList<DrawnLine> kSecondPage{
    {QStringLiteral("Weather forecast for tomorrow"), QStringLiteral("DejaVu Sans"), 34, {60, 400}},
    {QStringLiteral("Встреча команды в пятницу"), QStringLiteral("DejaVu Sans"), 26, {60, 490}},
};

// A 9-second screen chunk at 1 fps written by the media layer: the first
// page for frames 0–5, the second from frame 6.
QString writeScreenChunk(const QString &path)
{
    const QSize size = kChunkSize;
    VideoEncoder encoder(path, {VideoEncoder::Codec::H264, size, 1, 1'500'000, 10});
    for (int i = 0; i < 9; ++i) {
        const QImage picture = i < 6 ? page(size, kFirstPage, false) : page(size, kSecondPage, true);
        encoder.encode(picture, i * encoder.ticksPerFrame(), encoder.ticksPerFrame());
    }
    encoder.finish();
    return path;
}

} // namespace

TEST(ScreenTextReadingTest, LinesAreGroupedIntoRowsBeforeSorting)
{
    struct Case
    {
        const char *name;
        QList<RecognizedLine> lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"0.01 apart: one row, left to right", {line("b", 0.5, 0.80), line("a", 0.1, 0.79)}, {"a", "b"}},
        {"0.10 apart: top first", {line("low", 0.1, 0.70), line("high", 0.5, 0.80)}, {"high", "low"}},
        {"a row is anchored to its top line, not chained",
         {line("c", 0.1, 0.77), line("b", 0.2, 0.785), line("a", 0.3, 0.80)},
         {"b", "a", "c"}},
        {"0.015 apart is one row", {line("right", 0.6, 0.50), line("left", 0.1, 0.485)}, {"left", "right"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(texts(ScreenTextReading::readingOrder(c.lines)), c.expected) << c.name;

    // Many lines with jittered heights: the order is the same whatever the
    // input order (a tolerance inside a comparison would not guarantee it).
    QList<RecognizedLine> many;
    for (int i = 0; i < 60; ++i)
        many.append(line(QByteArray::number(i).constData(), (i * 37 % 60) / 60.0,
                         0.9 - (i / 6) * 0.05 + (i % 3) * 0.006));
    QList<RecognizedLine> reversed(many.rbegin(), many.rend());
    EXPECT_EQ(texts(ScreenTextReading::readingOrder(many)), texts(ScreenTextReading::readingOrder(reversed)));
}

TEST(ScreenTextReadingTest, ComposedTextBoxesAndConfidence)
{
    const RecognitionResult r =
        ScreenTextReading::compose({line("  Hello\n  world ", 0.1, 0.9, 0.5f),
                                    line("dropped", 0.1, 0.5, 0.29f), line("kept", 0.1, 0.4, 0.3f)},
                                   0.3f);
    EXPECT_EQ(r.text, QStringLiteral("Hello world kept"));
    EXPECT_NEAR(r.avgConfidence, 0.4, 1e-6);
    ASSERT_TRUE(r.bboxJSON.has_value());
    const QJsonArray boxes = QJsonDocument::fromJson(r.bboxJSON->toUtf8()).array();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_DOUBLE_EQ(boxes[0][QLatin1String("y")].toDouble(), 0.9);
    EXPECT_EQ(boxes[1][QLatin1String("text")].toString(), QStringLiteral("kept"));

    const RecognitionResult none = ScreenTextReading::compose({line("low", 0.1, 0.1, 0.1f)}, 0.3f);
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_FALSE(none.bboxJSON.has_value());
    EXPECT_EQ(none.avgConfidence, 0.0);
}

TEST(ScreenTextReadingTest, RunsOpenCloseAndContinueAsTheRuleSays)
{
    ScreenTextRuns runs;
    runs.read(0, result("alpha beta"));
    runs.read(1.5, result("alpha beta")); // same text: the run goes on
    runs.read(3.0, result("short"));      // one word of 5: closes, opens nothing
    runs.read(4.5, result("alpha beta")); // opens a second run with the same text
    runs.read(6.0, result("abcdefgh"));   // one word of 8 opens
    runs.read(7.5, result("ab cde"));     // two short words open
    runs.read(9.0, result(""));           // nothing: closes
    runs.read(10.5, result("Cafe\u0301 menu"));
    runs.read(12.0, result("Caf\u00e9 menu")); // canonically equal: the same run
    const QList<OCRObservation> rows = runs.finish(13.0);
    ASSERT_EQ(rows.size(), 5);
    const double expected[][2] = {{0, 3.0}, {4.5, 6.0}, {6.0, 7.5}, {7.5, 9.0}, {10.5, 13.0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].startOffset, expected[i][0]) << i;
        EXPECT_EQ(rows[i].endOffset, expected[i][1]) << i;
    }
    EXPECT_EQ(rows[0].text, QStringLiteral("alpha beta"));
    EXPECT_TRUE(ScreenTextReading::isAcceptableText(QStringLiteral("привет12"))); // 8 characters
    EXPECT_FALSE(ScreenTextReading::isAcceptableText(QStringLiteral("привет1"))); // 7
}

TEST(ScreenTextReadingTest, AverageHashOfKnownPictures)
{
    unsigned char uniform[64];
    std::fill(std::begin(uniform), std::end(uniform), 77);
    EXPECT_EQ(averageHashOfPixels(uniform), ~quint64(0));
    unsigned char halves[64];
    for (int i = 0; i < 64; ++i)
        halves[i] = i < 32 ? 255 : 0;
    EXPECT_EQ(averageHashOfPixels(halves), quint64(0xFFFFFFFF));

    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter(&picture).fillRect(QRect(0, 0, 640, 240), Qt::white);
    EXPECT_EQ(averageHash8x8(picture), quint64(0xFFFFFFFF));
    EXPECT_FALSE(averageHash8x8(QImage()).has_value());
}

TEST(ScreenChunkReaderTest, DrawnTextInBothScriptsIsReadWithItsBoxesAndUnchangedFramesAreSkipped)
{
    const QString path = writeScreenChunk(scratchDir() + QStringLiteral("/chunk.mp4"));
    QThreadPool recognizers;
    recognizers.setMaxThreadCount(2);
    const ChunkReading reading = ScreenChunkReader::read(path, recognizers, CancelToken());
    ASSERT_EQ(reading.outcome, ChunkReading::Outcome::Read) << reading.error.toStdString();
    EXPECT_EQ(reading.samples, 6);      // 0, 1.5 … 7.5; 9.0 is not below the length
    EXPECT_EQ(reading.recognitions, 2); // one per page
    ASSERT_EQ(reading.runs.size(), 2);
    const OCRObservation &first = reading.runs[0];
    const OCRObservation &second = reading.runs[1];
    EXPECT_EQ(first.startOffset, 0);
    EXPECT_EQ(first.endOffset, second.startOffset);
    EXPECT_TRUE(second.startOffset == 6.0 || second.startOffset == 7.5) << second.startOffset;
    EXPECT_EQ(second.endOffset, 9.0);
    for (const char *words :
         {"Quarterly budget review meeting", "Отчет о продажах за март", "Server deploy at noon today"})
        EXPECT_TRUE(first.text.contains(QString::fromUtf8(words))) << first.text.toStdString();
    for (const char *words : {"Weather forecast for tomorrow", "Встреча команды в пятницу"})
        EXPECT_TRUE(second.text.contains(QString::fromUtf8(words))) << second.text.toStdString();
    EXPECT_GT(first.avgConfidence, 0.5);

    // The first line's box: drawn 60 px from the left with its baseline 100 px
    // from the top, so its bottom edge lies a few pixels lower.
    ASSERT_TRUE(first.bboxJSON.has_value());
    const QJsonArray boxes = QJsonDocument::fromJson(first.bboxJSON->toUtf8()).array();
    ASSERT_EQ(boxes.size(), 3);
    const QJsonObject top = boxes[0].toObject();
    EXPECT_TRUE(top[QLatin1String("text")].toString().contains(QStringLiteral("Quarterly")));
    EXPECT_NEAR(top[QLatin1String("x")].toDouble(), 60.0 / kChunkSize.width(), 0.01);
    EXPECT_NEAR(top[QLatin1String("y")].toDouble(), 1 - 108.0 / kChunkSize.height(), 0.02);
    EXPECT_NEAR(top[QLatin1String("h")].toDouble(), 30.0 / kChunkSize.height(), 0.02);
    EXPECT_GT(top[QLatin1String("w")].toDouble(), 0.3);
}

TEST(OCRIndexServiceTest, ChunksBecomeSearchableRowsOnceEvenWhenReadTwiceAtOnce)
{
    IndexDatabase store;
    const QString recordings = scratchDir();
    const QString name = QStringLiteral("chunk_screen.mp4");
    writeScreenChunk(recordings + u'/' + name);
    const RecordingSegment video = makeRecording(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), 9,
                                                 QStringLiteral("video"), name);
    await(store.db->insertRecording(video));
    auto model = std::make_shared<ContextualEmbedding>(QStringLiteral("test/absent"), scratchDir());
    EmbeddingService embeddings(store.db.get(), model);
    OCRIndexService service(store.db.get(), &embeddings, recordings);

    QFuture<void> first = service.indexRecording(video.id);
    QFuture<void> second = service.indexRecording(video.id);
    ASSERT_TRUE(
        waitUntil([&] { return first.isFinished() && second.isFinished(); }, std::chrono::seconds(120)));
    const auto rows = await(store.db->fetchOCRObservations(video.id));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(sqlCount(store.path, "SELECT COUNT(*) FROM semantic_segments WHERE source_type = 'ocr';"), 2);
    EXPECT_TRUE(await(store.db->fetchOCRPendingRecordingIDs(10)).isEmpty());
    const auto hits = awaitTask(embeddings.search(QStringLiteral("ПРОДАЖАХ"), 20, false, false));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].sourceType, SegmentSourceType::Ocr);
    EXPECT_EQ(hits[0].absoluteTime, video.startTime);
    EXPECT_EQ(embeddings.cachedSegmentCount(), 2u);

    // Read again (a crash before the mark): replaced, not doubled.
    sqlExec(store.path, "UPDATE recordings SET ocr_indexed_at = NULL;");
    QFuture<void> again = service.indexRecording(video.id);
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); }, std::chrono::seconds(120)));
    EXPECT_EQ(await(store.db->fetchOCRObservations(video.id)).size(), 2);
    EXPECT_EQ(embeddings.cachedSegmentCount(), 2u);
}

TEST(OCRIndexServiceTest, ChunksOutsideTheRecordingsFolderAreRefused)
{
    IndexDatabase store;
    const QString recordings = scratchDir() + QStringLiteral("/recordings");
    QDir().mkpath(recordings);
    const QString outside = writeScreenChunk(scratchDir() + QStringLiteral("/elsewhere.mp4"));
    QFile::link(outside, recordings + QStringLiteral("/link.mp4"));
    auto model = std::make_shared<ContextualEmbedding>(QStringLiteral("test/absent"), scratchDir());
    EmbeddingService embeddings(store.db.get(), model);
    OCRIndexService service(store.db.get(), &embeddings, recordings);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (const QString &stored : {outside, QStringLiteral("../elsewhere.mp4"), QStringLiteral("link.mp4"),
                                  QStringLiteral("missing.mp4")}) {
        const RecordingSegment video = makeRecording(start, 9, QStringLiteral("video"), stored);
        await(store.db->insertRecording(video));
        QFuture<void> done = service.indexRecording(video.id);
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(await(store.db->fetchOCRObservations(video.id)).isEmpty()) << stored.toStdString();
    }
    // Each was marked read, so the loop does not meet them again.
    EXPECT_TRUE(await(store.db->fetchOCRPendingRecordingIDs(10)).isEmpty());
}

TEST(OCRIndexServiceTest, LoopReadsEveryChunkOnceAndLeavesABrokenOneForTheNextRun)
{
    ManualClock clock;
    Clock::setCurrent(&clock);
    IndexDatabase store;
    const QString recordings = scratchDir();
    QFile broken(recordings + QStringLiteral("/broken.mp4"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, '\x5a'));
    broken.close();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const RecordingSegment bad =
        makeRecording(start, 9, QStringLiteral("video"), QStringLiteral("broken.mp4"));
    await(store.db->insertRecording(bad));
    for (int i = 0; i < 3; ++i)
        await(store.db->insertRecording(
            makeRecording(start.addSecs(60 * (i + 1)), 9, QStringLiteral("video"))));
    await(store.db->insertRecording(makeRecording(start, 9, QStringLiteral("audio"))));
    auto model = std::make_shared<ContextualEmbedding>(QStringLiteral("test/absent"), scratchDir());
    EmbeddingService embeddings(store.db.get(), model);
    OCRIndexService service(store.db.get(), &embeddings, recordings);

    QFuture<void> task = service.startIndexing();
    QFuture<void> same = service.startIndexing();
    EXPECT_TRUE(service.isIndexingPublished());
    ASSERT_TRUE(waitUntil(
        [&] {
            if (task.isFinished())
                return true;
            clock.advance(std::chrono::milliseconds(300));
            return false;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(same.isFinished());
    EXPECT_FALSE(service.isIndexingPublished());
    EXPECT_EQ(service.indexTotal(), 4); // screen chunks only
    EXPECT_EQ(await(store.db->fetchOCRPendingRecordingIDs(10)), QStringList{bad.id});
    EXPECT_EQ(await(store.db->fetchOCRIndexProgress()), (IndexProgress{3, 4}));

    // Re-index: every screen chunk unread again, then read again.
    service.resetAndReindex();
    ASSERT_TRUE(service.indexingTask().has_value());
    QFuture<void> reindex = *service.indexingTask();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (reindex.isFinished())
                return true;
            clock.advance(std::chrono::milliseconds(300));
            return false;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(await(store.db->fetchOCRIndexProgress()), (IndexProgress{3, 4}));
    EXPECT_DOUBLE_EQ(service.progress(), 0.75);
    service.stopIndexing();
    EXPECT_FALSE(service.isIndexingPublished());
    Clock::setCurrent(nullptr);
}
