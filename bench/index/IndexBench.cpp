// Index benchmark: screen-text throughput and latency, the semantic pass of
// the hybrid search against a plain dot-product scan, the plain-text search,
// embedding throughput and text-recognition word recall. Prints Markdown
// tables. Usage: bench_index [--part all|ocr|latency|search|exact|embed] [--minutes M]
// [--large] [--dir D]
#include "BenchSupport.h"
#include "index/EmbeddingService.h"
#include "index/HybridRanking.h"
#include "index/OCRIndexService.h"
#include "index/ScreenChunkReader.h"
#include "index/SegmentCache.h"
#include "index/VectorMath.h"
#include "ml/runtime/TextEncoder.h"
#include "platform/media/VideoEncoder.h"
#include "platform/ocr/OpenMpLimit.h"
#include "platform/text/WordTokenizer.h"
#include "store/Connection.h"
#include "store/DatabaseManager.h"
#include "store/IndexQueries.h"

#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace quelton;

namespace {

constexpr int kDimension = 384;
const QSize kFrameSize(1920, 1080);

using bench::median;
using bench::percentile;

QString gitCommit()
{
    return QString::fromStdString(bench::gitCommit());
}

// Lines of real text: the licences and copyright files of Debian's
// documentation folder.
QStringList documentationLines()
{
    QStringList lines;
    QStringList files{QStringLiteral("/usr/share/common-licenses/GPL-3"),
                      QStringLiteral("/usr/share/common-licenses/Apache-2.0"),
                      QStringLiteral("/usr/share/common-licenses/LGPL-2.1")};
    QDirIterator docs(QStringLiteral("/usr/share/doc"), {QStringLiteral("copyright")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (docs.hasNext() && files.size() < 200)
        files << docs.next();
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QString trimmed = line.simplified();
            if (trimmed.size() >= 20 && trimmed.size() <= 110)
                lines << trimmed;
        }
    }
    return lines;
}

constexpr int kLinesPerPage = 40;

QStringList pageLines(const QStringList &corpus, int page)
{
    QStringList lines;
    for (int i = 0; i < kLinesPerPage; ++i)
        lines << corpus[(page * kLinesPerPage + i) % corpus.size()];
    return lines;
}

// A page of text beside a dark window that changes sides from page to page:
// the 8x8 frame hash does not see a change of text alone (the same layout of
// lines hashes alike), only a change of what is on screen around it.
QImage renderPage(const QStringList &lines, int page)
{
    QImage image(kFrameSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const bool darkLeft = page % 2 == 1;
    painter.fillRect(QRect(darkLeft ? 0 : 1280, 0, 640, kFrameSize.height()), QColor(45, 45, 60));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(darkLeft ? 680 : 40, 40 + i * 25), lines[i].left(105));
    return image;
}

// A screen chunk at 1 fps whose page changes every `secondsPerPage`.
void writeChunk(const QString &path, const QStringList &corpus, int seconds, int secondsPerPage,
                int firstPage)
{
    VideoEncoder encoder(path, {VideoEncoder::Codec::Hevc, kFrameSize, 1, 1'500'000, 10});
    QImage picture;
    for (int i = 0; i < seconds; ++i) {
        if (i % secondsPerPage == 0)
            picture =
                renderPage(pageLines(corpus, firstPage + i / secondsPerPage), firstPage + i / secondsPerPage);
        encoder.encode(picture, i * encoder.ticksPerFrame(), encoder.ticksPerFrame());
    }
    encoder.finish();
}

void benchScreenText(const QString &dir, int minutes)
{
    const QStringList corpus = documentationLines();
    if (corpus.size() < kLinesPerPage) {
        std::printf("screen text: no documentation text found under /usr/share\n");
        return;
    }
    const int seconds = minutes * 60;
    const int secondsPerPage = 3;
    const QString chunk = dir + QStringLiteral("/long.mp4");
    QElapsedTimer timer;
    timer.start();
    writeChunk(chunk, corpus, seconds, secondsPerPage, 0);
    std::printf("\n## Screen text (1080p, %d min chunk, page changes every %d s; %lld s to write it)\n\n",
                minutes, secondsPerPage, timer.elapsed() / 1000);
    std::printf(
        "| workers | wall s | video s per wall s | recognitions | word recall |\n|---|---|---|---|---|\n");
    for (int workers : {1, 2, 4}) {
        QThreadPool recognizers;
        recognizers.setMaxThreadCount(workers);
        recognizers.setExpiryTimeout(-1);
        timer.start();
        const ChunkReading reading = ScreenChunkReader::read(chunk, recognizers, CancelToken());
        const double wall = timer.nsecsElapsed() / 1e9;
        // Recall: words drawn on the pages that were read, found in the runs.
        QSet<QString> found;
        for (const OCRObservation &run : reading.runs)
            for (const QString &word : WordTokenizer::words(run.text))
                found.insert(word.toLower());
        qint64 drawn = 0, hit = 0;
        const int pages = (seconds + secondsPerPage - 1) / secondsPerPage;
        for (int page = 0; page < pages; ++page) {
            for (const QString &line : pageLines(corpus, page)) {
                for (const QString &word : WordTokenizer::words(line.left(105))) {
                    ++drawn;
                    hit += found.contains(word.toLower()) ? 1 : 0;
                }
            }
        }
        std::printf("| %d | %.1f | %.2f | %d | %.3f |\n", workers, wall, seconds / wall, reading.recognitions,
                    drawn ? double(hit) / double(drawn) : 0.0);
        std::fflush(stdout);
    }
    std::printf("\nGoal: at least 1.5 video seconds per wall second on 4 workers.\n");
}

void benchLatency(const QString &dir)
{
    const QStringList corpus = documentationLines();
    QElapsedTimer timer;
    // Latency: one-minute chunks, saved one after another as while recording
    // (a page change every 10 s), from the save to the rows being written.
    DatabaseManager db(dir + QStringLiteral("/latency.sqlite3"));
    db.openDatabase().waitForFinished();
    auto model =
        std::make_shared<ContextualEmbedding>(QStringLiteral("bench/absent"), dir + QStringLiteral("/none"));
    EmbeddingService embeddings(&db, model);
    OCRIndexService service(&db, &embeddings, dir);
    service.setRecognitionWorkers(4);
    std::vector<double> latencies;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("minute%1.mp4").arg(i);
        writeChunk(dir + u'/' + name, corpus, 60, 10, 1000 + i * 6);
        RecordingSegment row;
        row.id = RecordingSegment::makeID();
        row.displayID = QStringLiteral("1");
        row.startTime = QDateTime::currentDateTimeUtc();
        row.endTime = row.startTime.addSecs(60);
        row.filePath = name;
        row.mediaType = QStringLiteral("video");
        row.codec = QStringLiteral("hevc");
        db.insertRecording(row).waitForFinished();
        timer.start();
        QFuture<void> done = service.indexRecording(row.id);
        while (!done.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        latencies.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::printf("\n| searchable after save (60 s chunks, 4 workers) | median s | p95 s | goal "
                "|\n|---|---|---|---|\n");
    std::printf("| %zu chunks | %.2f | %.2f | p95 ≤ 5 s |\n", latencies.size(), median(latencies),
                percentile(latencies, 0.95));
    // Where the time of one such chunk goes.
    QThreadPool recognizers;
    recognizers.setMaxThreadCount(4);
    const ChunkReading reading =
        ScreenChunkReader::read(dir + QStringLiteral("/minute0.mp4"), recognizers, CancelToken());
    std::printf(
        "\none chunk: %d samples, %d recognitions, decode %.2f s, hash %.2f s, recognition %.2f s (summed)\n",
        reading.samples, reading.recognitions, reading.decodeSeconds, reading.hashSeconds,
        reading.recognizeSeconds);
}

std::vector<double> randomUnitVector(std::mt19937_64 &random)
{
    std::normal_distribution<double> normal;
    std::vector<double> v(kDimension);
    for (double &x : v)
        x = normal(random);
    vectormath::normalize(v);
    return v;
}

void benchSemanticPass(const QList<int> &sizes)
{
    std::printf("\n## Semantic pass of the hybrid search (%d values, one thread)\n\n", kDimension);
    std::printf(
        "| segments | ours median ms | ours p95 ms | floor median ms | floor p95 ms | p95 ratio | goal |\n"
        "|---|---|---|---|---|---|---|\n");
    std::mt19937_64 random(7);
    for (int count : sizes) {
        // Vectors in large shared blocks, as the cache load leaves them.
        constexpr int kBlock = 4096;
        SegmentCache cache;
        std::vector<double> raw(size_t(count) * kDimension);
        for (int start = 0; start < count; start += kBlock) {
            const int n = std::min(kBlock, count - start);
            std::shared_ptr<double[]> block(new double[size_t(n) * kDimension]);
            std::vector<CachedSemanticSegment> entries(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const std::vector<double> v = randomUnitVector(random);
                std::copy(v.begin(), v.end(), block.get() + size_t(i) * kDimension);
                std::copy(v.begin(), v.end(), raw.begin() + (size_t(start) + i) * kDimension);
                entries[size_t(i)].id = start + i;
                entries[size_t(i)].recordingID = QStringLiteral("R%1").arg((start + i) / 50);
                entries[size_t(i)].sourceType = QStringLiteral("audio");
                entries[size_t(i)].vector = EmbeddingVector(std::shared_ptr<const void>(block),
                                                            block.get() + size_t(i) * kDimension, kDimension);
            }
            cache.append(std::move(entries));
        }
        const SegmentCache::Snapshot snapshot = cache.snapshot();
        std::vector<double> ours, floor;
        volatile double sink = 0;
        for (int repeat = 0; repeat < 21; ++repeat) {
            const std::vector<double> query = randomUnitVector(random);
            QElapsedTimer timer;
            timer.start();
            const QList<RawMatch> candidates = HybridRanking::semanticCandidates(snapshot, query);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            sink = sink + candidates.size();
            timer.start();
            int above = 0;
            for (int i = 0; i < count; ++i) {
                const double *v = raw.data() + size_t(i) * kDimension;
                double s = 0;
                for (int k = 0; k < kDimension; ++k)
                    s += query[size_t(k)] * v[k];
                above += s >= 0.5 ? 1 : 0;
            }
            floor.push_back(timer.nsecsElapsed() / 1e6);
            sink = sink + above;
        }
        ours.erase(ours.begin()); // warm-up
        floor.erase(floor.begin());
        std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.2f | ≤ 2.0 |\n", count, median(ours),
                    percentile(ours, 0.95), median(floor), percentile(floor, 0.95),
                    percentile(ours, 0.95) / percentile(floor, 0.95));
        std::fflush(stdout);
    }
}

void benchExactSearch(const QString &dir, const QList<int> &sizes)
{
    const QStringList corpus = documentationLines();
    std::printf("\n## Plain-text search (screen text of about 3 KB per segment)\n\n");
    std::printf("| segments | file MB | median ms | p95 ms |\n|---|---|---|---|\n");
    for (int count : sizes) {
        const QString path = dir + QStringLiteral("/exact%1.sqlite3").arg(count);
        DatabaseManager db(path);
        db.openDatabase().waitForFinished();
        RecordingSegment row;
        row.id = RecordingSegment::makeID();
        row.displayID = QStringLiteral("1");
        row.startTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        row.endTime = row.startTime.addSecs(60);
        row.filePath = QStringLiteral("x.mp4");
        row.mediaType = QStringLiteral("video");
        db.insertRecording(row).waitForFinished();
        const QString id = row.id;
        db.run([count, corpus, id](Connection &c) {
              std::mt19937 random(11);
              c.execute("BEGIN;");
              Statement insert = c.prepare("INSERT INTO semantic_segments (recording_id, start_time, "
                                           "end_time, text_content, embedding, "
                                           "lemmas, model_version, language, source_type) VALUES (?, ?, ?, "
                                           "?, NULL, '', 'none', 'und', 'ocr');");
              for (int i = 0; i < count; ++i) {
                  QString text;
                  while (text.size() < 3000)
                      text += corpus[int(random() % unsigned(corpus.size()))] + u' ';
                  insert.bind(1, id).bind(2, double(i % 60)).bind(3, double(i % 60) + 1.5).bind(4, text);
                  insert.run();
                  insert.reset();
                  if (i % 20000 == 19999) {
                      c.execute("COMMIT;");
                      c.execute("BEGIN;");
                  }
              }
              c.execute("COMMIT;");
          }).waitForFinished();
        const QStringList queries{
            QStringLiteral("warranty"),       QStringLiteral("Free Software Foundation"),
            QStringLiteral("LICENSOR"),       QStringLiteral("merchantability"),
            QStringLiteral("zebra crossing"), QStringLiteral("привет")};
        std::vector<double> times;
        for (int repeat = 0; repeat < 3; ++repeat) {
            for (const QString &query : queries) {
                QElapsedTimer timer;
                timer.start();
                db.searchSemanticSegmentsByText(query, 20).waitForFinished();
                times.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        std::printf("| %d | %.0f | %.1f | %.1f |\n", count, QFileInfo(path).size() / 1e6, median(times),
                    percentile(times, 0.95));
        std::fflush(stdout);
    }
    std::printf("\nNo goal yet: printed for reference.\n");
}

void benchEmbedding(const QString &dir)
{
    const QString folder = dir + QStringLiteral("/encoder");
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(QUELTON_SOURCE_DIR "/tests/index/make_index_model.py"), folder,
                 dir + QStringLiteral("/reference.json"), QStringLiteral("--e5-small-shape")});
    maker.write("[]");
    maker.closeWriteChannel();
    if (!maker.waitForFinished(300000) || maker.exitCode() != 0) {
        std::printf("embedding: could not write the encoder\n");
        return;
    }
    const QStringList words =
        QStringLiteral("we need to cut costs budget meeting quarterly review weather sunny "
                       "today cat sleeps sofa plan money spending rain tomorrow release ship")
            .split(u' ');
    std::mt19937 random(3);
    std::vector<std::string> passages;
    for (int i = 0; i < 64; ++i) {
        QStringList text;
        for (int w = 0; w < 50; ++w)
            text << words[int(random() % unsigned(words.size()))];
        passages.push_back((QStringLiteral("passage: ") + text.join(u' ')).toStdString());
    }
    std::printf("\n## Embedding (12 layers × 384, 50-word passages)\n\n| threads | texts/s |\n|---|---|\n");
    for (size_t threads : {size_t(1), size_t(8)}) {
        auto encoder = ml::TextEncoder::load(std::filesystem::path(folder.toStdString()), threads);
        encoder->encode(passages[0]); // warm-up
        QElapsedTimer timer;
        timer.start();
        for (const std::string &passage : passages)
            encoder->encode(passage);
        std::printf("| %zu | %.1f |\n", threads, passages.size() / (timer.nsecsElapsed() / 1e9));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ensureSingleThreadedOpenMp(argv);
    // Fonts for the rendered pages; no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("part"), QStringLiteral("ocr, latency, search, exact, embed or all"),
                      QStringLiteral("part"), QStringLiteral("all")});
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("length of the screen-text chunk"),
                      QStringLiteral("minutes"), QStringLiteral("10")});
    parser.addOption(
        {QStringLiteral("large"), QStringLiteral("also 1,000,000 segments (about 3 GB of memory / disk)")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("scratch folder"), QStringLiteral("dir")});
    parser.process(app);
    QTemporaryDir scratch(parser.isSet(QStringLiteral("dir"))
                              ? parser.value(QStringLiteral("dir")) + QStringLiteral("/bench-index-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/bench-index-XXXXXX"));
    const QString part = parser.value(QStringLiteral("part"));
    QList<int> sizes{100000};
    if (parser.isSet(QStringLiteral("large")))
        sizes << 1000000;
    std::printf("# bench_index — commit %s, %d cores\n", qPrintable(gitCommit()),
                QThread::idealThreadCount());
    if (part == QLatin1String("all") || part == QLatin1String("search"))
        benchSemanticPass(sizes);
    if (part == QLatin1String("all") || part == QLatin1String("exact"))
        benchExactSearch(scratch.path(), sizes);
    if (part == QLatin1String("all") || part == QLatin1String("embed"))
        benchEmbedding(scratch.path());
    if (part == QLatin1String("all") || part == QLatin1String("ocr"))
        benchScreenText(scratch.path(), parser.value(QStringLiteral("minutes")).toInt());
    if (part == QLatin1String("all") || part == QLatin1String("latency"))
        benchLatency(scratch.path());
    return 0;
}
