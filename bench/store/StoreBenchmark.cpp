// Store benchmark: transcript inserts, segment-cache load against a plain
// sequential read of the same file, and the plain-text segment search.
// Prints a Markdown table. Usage: bench_store [--rows N] [--repeat R] [--dir D]
#include "BenchSupport.h"
#include "store/DatabaseManager.h"
#include "store/IndexQueries.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace quelton;
using quelton::bench::median;
using quelton::bench::spread;

namespace {

constexpr int kTranscriptsPerTransaction = 200;
constexpr int kVectorSize = 512;
constexpr int kSegmentsPerTransaction = 1000;

struct Figure
{
    QString name;
    std::vector<double> samples; // one per repetition
    QString unit;
};

template <typename T> T wait(QFuture<T> future)
{
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        QStringList list;
        const char *base[] = {"budget", "meeting",  "release",  "kernel",   "invoice", "design",
                              "review", "customer", "deploy",   "database", "report",  "schedule",
                              "lunch",  "travel",   "contract", "roadmap"};
        for (const char *word : base)
            list.append(QLatin1String(word));
        for (int i = 0; i < 400; ++i)
            list.append(QStringLiteral("word%1").arg(i));
        return list;
    }();
    return words;
}

QString sentence(QRandomGenerator &random, int words)
{
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts.append(vocabulary().at(random.bounded(vocabulary().size())));
    return parts.join(u' ');
}

QList<RecordingSegment> insertRecordings(DatabaseManager &db, int count, const QString &mediaType)
{
    QList<RecordingSegment> recordings;
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        RecordingSegment r;
        r.id = RecordingSegment::makeID();
        r.displayID =
            mediaType == QLatin1String("audio") ? QStringLiteral("microphone") : QStringLiteral("1");
        r.startTime = base.addSecs(120 * i);
        r.endTime = r.startTime.addSecs(120);
        r.filePath = r.id + QStringLiteral(".m4a");
        r.fileSize = 1'000'000;
        r.codec = QStringLiteral("aac");
        r.mediaType = mediaType;
        recordings.append(r);
    }
    wait(db.run([recordings](Connection &c) {
        c.execute("BEGIN;");
        for (const RecordingSegment &r : recordings) {
            Statement s =
                c.prepare("INSERT INTO recordings (id, display_id, start_time, end_time, file_path, "
                          "file_size, width, height, frame_rate, codec, media_type) "
                          "VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?);");
            s.bind(1, r.id).bind(2, r.displayID).bind(3, r.startTime).bind(4, r.endTime).bind(5, r.filePath);
            s.bindInt64(6, r.fileSize).bind(7, r.codec).bind(8, r.mediaType).run();
        }
        c.execute("COMMIT;");
    }));
    return recordings;
}

// Rows per second for `rows` transcripts saved through insertTranscripts in
// transactions of 200, as transcription saves one chunk at a time.
double benchTranscriptInserts(const QString &folder, int rows)
{
    const QString path = folder + QStringLiteral("/transcripts.sqlite3");
    QFile::remove(path);
    DatabaseManager db(path);
    wait(db.openDatabase());
    const auto recordings =
        insertRecordings(db, rows / kTranscriptsPerTransaction + 1, QStringLiteral("audio"));
    QRandomGenerator random(7);
    QList<QList<Transcript>> chunks;
    for (int done = 0, chunk = 0; done < rows; ++chunk) {
        QList<Transcript> list;
        for (int i = 0; i < kTranscriptsPerTransaction && done < rows; ++i, ++done)
            list.append(Transcript{std::nullopt,
                                   recordings[chunk].id,
                                   i * 0.5,
                                   i * 0.5 + 0.4,
                                   sentence(random, 12),
                                   QStringLiteral("Speaker %1").arg(i % 3),
                                   {}});
        chunks.append(list);
    }
    QElapsedTimer timer;
    timer.start();
    QFuture<void> last;
    for (const auto &chunk : chunks)
        last = db.insertTranscripts(chunk);
    wait(last);
    return rows / (timer.nsecsElapsed() / 1e9);
}

QString buildSegmentDatabase(const QString &folder, int rows)
{
    const QString path = folder + QStringLiteral("/segments.sqlite3");
    QFile::remove(path);
    DatabaseManager db(path);
    wait(db.openDatabase());
    const auto recordings = insertRecordings(db, rows / 50 + 1, QStringLiteral("audio"));
    wait(db.run([rows, recordings](Connection &c) {
        QRandomGenerator random(11);
        std::vector<double> vector(kVectorSize);
        for (int i = 0; i < rows; ++i) {
            if (i % kSegmentsPerTransaction == 0)
                c.execute("BEGIN;");
            for (double &value : vector)
                value = random.generateDouble() * 2 - 1;
            Statement s =
                c.prepare("INSERT INTO semantic_segments (recording_id, start_time, end_time, text_content, "
                          "embedding, lemmas, model_version, language, source_type)\n"
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
            s.bind(1, recordings[i / 50].id).bind(2, 1.7e9 + i * 2.0).bind(3, 1.7e9 + i * 2.0 + 1.5);
            s.bind(4, sentence(random, 25)).bindBlob(5, IndexQueries::encodeEmbedding(vector));
            s.bind(6, sentence(random, 10)).bind(7, QStringLiteral("multilingual-e5-small"));
            s.bind(8, QStringLiteral("en")).bind(9, QStringLiteral("audio")).run();
            if (i % kSegmentsPerTransaction == kSegmentsPerTransaction - 1 || i == rows - 1)
                c.execute("COMMIT;");
        }
    }));
    return path;
}

// MB/s of reading the whole file front to back in 1 MiB blocks.
double sequentialReadMBps(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += n;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(fd);
    return total / 1e6 / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Rows per figure (default 100000)."),
                      QStringLiteral("n"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("repeat"), QStringLiteral("Repetitions (default 3)."),
                      QStringLiteral("r"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("queries"),
                      QStringLiteral("Search queries per repetition (default 20)."), QStringLiteral("q"),
                      QStringLiteral("20")});
    parser.addOption(
        {QStringLiteral("dir"), QStringLiteral("Folder for the scratch databases."), QStringLiteral("dir")});
    parser.process(app);
    const int rows = std::max(1, parser.value(QStringLiteral("rows")).toInt());
    const int repeat = std::max(1, parser.value(QStringLiteral("repeat")).toInt());
    const int queries = std::max(1, parser.value(QStringLiteral("queries")).toInt());
    QTemporaryDir scratch(parser.isSet(QStringLiteral("dir"))
                              ? parser.value(QStringLiteral("dir")) + QStringLiteral("/bench-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }

    std::fprintf(stderr, "inserting transcripts...\n");
    Figure inserts{QStringLiteral("Transcript inserts (transactions of 200)"), {}, QStringLiteral("rows/s")};
    benchTranscriptInserts(scratch.path(), std::min(rows, 2000)); // warm-up
    for (int r = 0; r < repeat; ++r)
        inserts.samples.push_back(benchTranscriptInserts(scratch.path(), rows));

    std::fprintf(stderr, "building the segment database...\n");
    const QString segmentsPath = buildSegmentDatabase(scratch.path(), rows);
    const double fileMB = QFileInfo(segmentsPath).size() / 1e6;

    Figure loadRows{QStringLiteral("Segment cache load (512-value vectors)"), {}, QStringLiteral("rows/s")};
    Figure loadMB{QStringLiteral("Segment cache load"), {}, QStringLiteral("MB/s of file")};
    Figure plainRead{QStringLiteral("Plain sequential read of the same file"), {}, QStringLiteral("MB/s")};
    Figure ratio{QStringLiteral("Cache load / plain read (goal >= 0.5)"), {}, QStringLiteral("ratio")};
    Figure rawStep{
        QStringLiteral("SQLite stepping the same rows (no decoding)"), {}, QStringLiteral("MB/s of file")};
    Figure search{QStringLiteral("Plain-text segment search"), {}, QStringLiteral("ms/query (median)")};
    {
        DatabaseManager db(segmentsPath);
        wait(db.openDatabase());
        wait(db.fetchAllSemanticSegments()); // warm-up: both runs read from the page cache
        sequentialReadMBps(segmentsPath);
        for (int r = 0; r < repeat; ++r) {
            QElapsedTimer timer;
            timer.start();
            const auto segments = wait(db.fetchAllSemanticSegments());
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (segments.size() != rows || segments.first().vector.size() != size_t(kVectorSize))
                std::fprintf(stderr, "unexpected cache contents\n");
            loadRows.samples.push_back(rows / seconds);
            loadMB.samples.push_back(fileMB / seconds);
            plainRead.samples.push_back(sequentialReadMBps(segmentsPath));
            ratio.samples.push_back(loadMB.samples.back() / plainRead.samples.back());
            timer.restart();
            const qint64 bytes = wait(db.run([](Connection &c) {
                Statement s = c.prepare("SELECT id, recording_id, start_time, embedding, lemmas, language, "
                                        "source_type FROM semantic_segments;");
                qint64 sum = 0;
                while (s.next())
                    sum += static_cast<qint64>(s.blob(3).size());
                return sum;
            }));
            Q_UNUSED(bytes);
            rawStep.samples.push_back(fileMB / (timer.nsecsElapsed() / 1e9));
        }
        QRandomGenerator random(5);
        std::vector<double> perQuery;
        for (int r = 0; r < repeat; ++r) {
            for (int q = 0; q < queries; ++q) {
                const QString query = q % 2 ? vocabulary().at(random.bounded(16))
                                            : vocabulary().at(16 + random.bounded(400)) +
                                                  QStringLiteral(" ") + vocabulary().at(random.bounded(16));
                QElapsedTimer timer;
                timer.start();
                wait(db.searchSemanticSegmentsByText(query, 50));
                perQuery.push_back(timer.nsecsElapsed() / 1e6);
            }
            search.samples.push_back(median(perQuery));
            perQuery.clear();
        }
    }

    std::printf("# Store benchmark\n\n");
    std::printf("commit %s, %d rows, %d repetitions, segment file %.0f MB, worker threads 1 (the database "
                "queue; the cache load adds up to 3 helpers that fault its memory in)\n\n",
                bench::gitCommit().c_str(), rows, repeat, fileMB);
    std::printf("| figure | median | spread (max-min) | unit |\n|---|---:|---:|---|\n");
    for (const Figure *figure : {&inserts, &loadRows, &loadMB, &plainRead, &ratio, &rawStep, &search}) {
        const int decimals = figure == &ratio ? 2 : (figure == &search ? 1 : 0);
        std::printf("| %s | %.*f | %.*f | %s |\n", qPrintable(figure->name), decimals,
                    median(figure->samples), decimals, spread(figure->samples), qPrintable(figure->unit));
    }
    return 0;
}
