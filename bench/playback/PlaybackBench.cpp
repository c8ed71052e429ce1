// Playback benchmarks: seek latency of the composition player against the
// frame reader on the same targets, composition build time for a day of
// rows, and the CPU cost of playing. Prints one Markdown table. See README.md.
#include "BenchSupport.h"
#include "platform/media/AlacEncoder.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/media/VideoEncoder.h"
#include "timeline/CompositionBuilder.h"
#include "timeline/CompositionLayout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

using namespace quelton;

namespace {

const QSize kFullHd(1920, 1080);
constexpr int kChunkSeconds = 60;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using bench::percentile;

QString number(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// A screen of text that changes every second, as a recorded desktop does.
QImage screenPicture(int chunk, int second)
{
    QImage image(kFullHd, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 247));
    QPainter painter(&image);
    painter.fillRect(0, 0, kFullHd.width(), 40, QColor(60, 63, 70));
    painter.setPen(Qt::white);
    painter.drawText(20, 27, QStringLiteral("chunk %1 second %2").arg(chunk).arg(second));
    painter.setPen(QColor(30, 30, 30));
    for (int line = 0; line < 40; ++line) {
        painter.drawText(30, 70 + line * 24,
                         QStringLiteral("%1 recorded line of text %2 in chunk %3")
                             .arg(line)
                             .arg(second * 7 + line)
                             .arg(chunk));
    }
    return image;
}

void writeScreenChunk(const QString &path, int chunk)
{
    VideoEncoder encoder(path, {VideoEncoder::Codec::Hevc, kFullHd, 1, 500000, 10});
    for (int second = 0; second < kChunkSeconds; ++second) {
        encoder.encode(screenPicture(chunk, second), second * encoder.ticksPerFrame(),
                       encoder.ticksPerFrame());
    }
    encoder.finish();
}

void writeToneChunk(const QString &path, double hz)
{
    AlacEncoder encoder(path);
    const int rate = 48000;
    for (int block = 0; block < kChunkSeconds * 10; ++block) {
        QByteArray bytes(rate / 10 * 4, Qt::Uninitialized);
        auto *samples = reinterpret_cast<int16_t *>(bytes.data());
        for (int i = 0; i < rate / 10; ++i) {
            samples[2 * i] = samples[2 * i + 1] =
                int16_t(8000 * std::sin(2 * M_PI * hz * double(block * rate / 10 + i) / rate));
        }
        encoder.write(PcmBuffer::interleaved({rate, 2, SampleFormat::Int16, true}, bytes));
    }
    encoder.finish();
}

void spinUntil(const std::function<bool()> &done)
{
    // Blocks in the event loop between events: the bench's own waiting costs no CPU.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

struct SeekFigures
{
    std::vector<double> player;
    std::vector<double> reader;
};

// Within: every target in chunk A. Across: targets alternate between the chunks.
SeekFigures benchSeeks(const std::vector<QString> &videos, bool across, int count)
{
    Composition composition;
    const int32_t track = composition.addTrack(CompositionMediaType::Video);
    for (size_t i = 0; i < videos.size(); ++i) {
        composition.insertTimeRange(track, kChunkSeconds * kCompositionTicksPerSecond, videos[i], 0,
                                    int64_t(i) * kChunkSeconds * kCompositionTicksPerSecond);
    }
    std::mt19937 random(across ? 2 : 1);
    std::uniform_real_distribution<double> within(0, kChunkSeconds - 0.5);
    std::vector<std::pair<int, double>> targets; // chunk, seconds into it
    for (int i = 0; i < count + 3; ++i) {
        targets.push_back({across ? i % 2 : 0, within(random)});
    }

    SeekFigures figures;
    CompositionPlayer player(std::make_unique<NullAudioOutput>());
    player.setComposition(std::make_shared<const Composition>(composition));
    spinUntil([&] { return player.status() == CompositionPlayer::Status::ReadyToPlay; });
    for (size_t i = 0; i < targets.size(); ++i) {
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        player.seek(ticksFromSeconds(targets[i].first * kChunkSeconds + targets[i].second), 0, 0,
                    [&](bool) { done = true; });
        spinUntil([&] { return done; });
        if (i >= 3) { // the first seeks open files and warm caches
            figures.player.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // The frame reader on the same targets: one kept reader within a chunk,
    // a reader opened for the other chunk on every change, as the player does.
    std::unique_ptr<FrameReader> reader;
    int open = -1;
    for (size_t i = 0; i < targets.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        if (open != targets[i].first) {
            reader = std::make_unique<FrameReader>(videos[size_t(targets[i].first)]);
            open = targets[i].first;
        }
        const QImage picture = reader->frameAt(targets[i].second).image;
        if (i >= 3 && !picture.isNull()) {
            figures.reader.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    return figures;
}

struct BuildFigures
{
    double coldMs = 0;
    double warmMs = 0;
    int rows = 0;
    int blocks = 0;
};

// A day of rows (30 s screen chunks with microphone and system audio beside
// them, 40 s apart), each row its own file name (hard links to the chunks).
BuildFigures benchBuild(const QString &folder, const QString &video, const QString &mic,
                        const QString &system)
{
    const QString recordings = folder + QStringLiteral("/recordings");
    QDir().mkpath(recordings);
    const QDateTime dayStart(QDate(2026, 3, 4), QTime(0, 0), QTimeZone::utc());
    QList<RecordingSegment> rows;
    for (int i = 0; i < 734; ++i) {
        const QDateTime start = dayStart.addSecs(i * 40 * 3 + 7200);
        const struct
        {
            const char *prefix;
            const char *display;
            const char *type;
            const QString &source;
        } kinds[] = {{"chunk_", "1", "video", video},
                     {"audio_", "microphone", "audio", mic},
                     {"sys_audio_", "system_audio", "audio", system}};
        for (const auto &kind : kinds) {
            RecordingSegment row;
            row.id = QStringLiteral("%1%2").arg(QLatin1String(kind.prefix)).arg(i);
            row.displayID = QLatin1String(kind.display);
            row.mediaType = QLatin1String(kind.type);
            row.startTime = start;
            row.endTime = start.addSecs(30);
            row.filePath = row.id + (row.mediaType == QLatin1String("video") ? QStringLiteral(".mp4")
                                                                             : QStringLiteral(".m4a"));
            ::link(QFile::encodeName(kind.source).constData(),
                   QFile::encodeName(recordings + QLatin1Char('/') + row.filePath).constData());
            rows.append(row);
        }
    }
    const QDateTime selection = dayStart.addSecs(12 * 3600);
    auto lookup = [&rows](const QString &id) -> std::optional<RecordingSegment> {
        for (const RecordingSegment &row : rows) {
            if (row.id == id) {
                return row;
            }
        }
        return std::nullopt;
    };
    auto timeBuild = [&] {
        QElapsedTimer timer;
        timer.start();
        const auto layout = CompositionLayout::compute(selection, rows);
        bool done = false;
        auto task =
            CompositionBuilder::build(layout->blocks, layout->scale, lookup, CancelToken(), recordings);
        task.then([&](const CompositionBuilder::Result &) { done = true; });
        spinUntil([&] { return done; });
        return std::make_pair(timer.nsecsElapsed() / 1e6, int(layout->blocks.size()));
    };
    BuildFigures figures;
    figures.rows = int(rows.size());
    MediaProbe::clearCache();
    const auto cold = timeBuild();
    figures.coldMs = cold.first;
    figures.blocks = cold.second;
    std::vector<double> warm;
    for (int i = 0; i < 5; ++i) {
        warm.push_back(timeBuild().first);
    }
    figures.warmMs = percentile(warm, 0.5);
    return figures;
}

// CPU of this process while the player plays a minute of 1 fps 1080p video
// with both audio tracks, as a percentage of one core.
double benchPlayingCpu(const QString &video, const QString &mic, const QString &system, int seconds)
{
    Composition composition;
    const int32_t picture = composition.addTrack(CompositionMediaType::Video);
    const int32_t micTrack = composition.addTrack(CompositionMediaType::Audio);
    const int32_t systemTrack = composition.addTrack(CompositionMediaType::Audio);
    const int64_t duration = kChunkSeconds * kCompositionTicksPerSecond;
    composition.insertTimeRange(picture, duration, video, 0, 0);
    composition.insertTimeRange(micTrack, duration, mic, 0, 0);
    composition.insertTimeRange(systemTrack, duration, system, 0, 0);
    CompositionPlayer player(std::make_unique<NullAudioOutput>());
    player.setVideoSizeHint(kFullHd); // a full-screen surface
    player.setComposition(std::make_shared<const Composition>(composition));
    spinUntil([&] { return player.status() == CompositionPlayer::Status::ReadyToPlay; });
    bool sought = false;
    player.seek(0, 0, 0, [&](bool) { sought = true; });
    spinUntil([&] { return sought; });
    player.play();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    player.pause();
    return 100.0 * cpu / elapsed;
}

QString gitCommit()
{
    return QString::fromStdString(bench::gitCommit());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const std::vector<QString> videos = {folder.filePath(QStringLiteral("a.mp4")),
                                         folder.filePath(QStringLiteral("b.mp4"))};
    const QString mic = folder.filePath(QStringLiteral("mic.m4a"));
    const QString system = folder.filePath(QStringLiteral("sys.m4a"));
    std::fprintf(stderr, "writing 1080p HEVC chunks...\n");
    writeScreenChunk(videos[0], 0);
    writeScreenChunk(videos[1], 1);
    writeToneChunk(mic, 440);
    writeToneChunk(system, 880);

    std::fprintf(stderr, "seeking...\n");
    const SeekFigures within = benchSeeks(videos, false, 60);
    const SeekFigures across = benchSeeks(videos, true, 60);
    std::fprintf(stderr, "building...\n");
    const BuildFigures build = benchBuild(folder.path(), videos[0], mic, system);
    std::fprintf(stderr, "playing...\n");
    const double cpu = benchPlayingCpu(videos[0], mic, system, 20);

    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("## Playback benchmarks (commit %s, %d hardware threads, load average %.1f)\n\n",
                qPrintable(gitCommit()), QThread::idealThreadCount(), load[0]);
    std::printf(
        "| Figure | Player | Frame reader, same targets | Ratio p95 | Goal |\n|---|---|---|---|---|\n");
    auto seekRow = [](const char *name, const SeekFigures &f, const char *goal) {
        const double p95 = percentile(f.player, 0.95);
        const double reference = percentile(f.reader, 0.95);
        std::printf("| %s: p50 / p95 ms | %s / %s | %s / %s | %s | %s |\n", name,
                    qPrintable(number(percentile(f.player, 0.5))), qPrintable(number(p95)),
                    qPrintable(number(percentile(f.reader, 0.5))), qPrintable(number(reference)),
                    qPrintable(number(p95 / reference, 2)), goal);
    };
    seekRow("Precise seek within a 1080p HEVC chunk", within, "p95 ≤ 1.5× reader and ≤ 100 ms");
    seekRow("Precise seek across chunks", across, "p95 ≤ 1.5× reader and ≤ 300 ms");
    std::printf(
        "| Composition build, %d rows in the day, %d blocks around the selection: cold / warm probe cache ms "
        "| %s / %s | | | warm ≤ 200 ms |\n",
        build.rows, build.blocks, qPrintable(number(build.coldMs)), qPrintable(number(build.warmMs)));
    std::printf(
        "| Playing 1 fps 1080p video with both audio tracks: CPU %% of one core | %s | | | ≤ 5 %% |\n",
        qPrintable(number(cpu, 2)));
    return 0;
}
