// Timeline view benchmark: painting the strip for a day of recordings, and
// the hover preview from a pointer move to the picture, on real chunks: a
// pointer resting on a new chunk each time, and one moving along a chunk.
//
//   QT_QPA_PLATFORM=offscreen build/bench/timeline/bench_timeline
#include "../support/BenchSupport.h"
#include "core/AppPaths.h"
#include "platform/media/VideoEncoder.h"
#include "timeline/HoverFrameSource.h"
#include "timeline/ScrubberView.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace quelton;

namespace {

QList<RecordingSegment> aDay(const QDateTime &start, const QStringList &chunks)
{
    // About 2,200 chunks: screen every 2 minutes with microphone and system
    // audio beside it, and a few pauses.
    QList<RecordingSegment> rows;
    for (int i = 0; i < 740; ++i) {
        if (i % 97 == 0)
            continue; // a pause
        const QDateTime at = start.addSecs(i * 120);
        for (const char *media : {"video", "audio", "audio"}) {
            RecordingSegment row;
            row.id = RecordingSegment::makeID();
            row.startTime = at;
            row.endTime = at.addSecs(120);
            row.mediaType = QString::fromLatin1(media);
            row.filePath = chunks[i % chunks.size()];
            rows.append(row);
        }
    }
    return rows;
}

QList<WindowEvent> windowEvents(const QDateTime &start)
{
    // 300 focus changes, all inside the six hours on screen; the last one still open.
    const QString apps[] = {QStringLiteral("Firefox"), QStringLiteral("Terminal"), QStringLiteral("Code"),
                            QStringLiteral("Slack"), QStringLiteral("Files")};
    QList<WindowEvent> events;
    for (int i = 0; i < 300; ++i) {
        WindowEvent event;
        event.id = i + 1;
        event.startTime = start.addSecs(i * 72);
        if (i < 299)
            event.endTime = start.addSecs(i * 72 + 72);
        event.appName = apps[(i * 7) % 5];
        event.windowTitle = QStringLiteral("Window %1").arg(i);
        events.append(event);
    }
    return events;
}

QCoro::Task<QImage> awaitFrame(QFuture<QImage> frame)
{
    co_return co_await frame;
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Chunk files are only opened inside the recordings folder: a private one.
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    // Eight two-minute chunks as the recorder writes them (1 frame/s, a key
    // frame every 10), so a pointer resting on a new chunk finds it closed.
    QStringList chunks;
    for (int file = 0; file < 8; ++file) {
        chunks.append(QDir(AppPaths::recordingsFolder()).filePath(QStringLiteral("chunk%1.mp4").arg(file)));
        VideoEncoder encoder(chunks.last(), {VideoEncoder::Codec::Hevc, QSize(1920, 1080), 1, 500000, 10});
        for (int second = 0; second < 120; ++second) {
            QImage picture(1920, 1080, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((file * 40 + second * 3) % 360, 120, 200));
            encoder.encode(picture, second * encoder.ticksPerFrame(), encoder.ticksPerFrame());
        }
        encoder.finish();
    }

    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setRecordings(aDay(start, chunks));
    state.setWindowEventsCache(windowEvents(start));
    state.setViewportStartTime(start);
    state.setViewportDuration(TimelineState::kMaxViewportDuration);
    state.setSelectedTimestamp(start.addSecs(3600));
    ScrubberView scrubber(&model);
    scrubber.resize(1880, scrubber.height());
    model.refreshVisualBlocks(1880.0);

    std::vector<double> paints;
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 200; ++i) {
        // Pan a little every time, so every paint lays the strip out anew.
        model.pan(3);
        canvas.fill(Qt::black);
        QElapsedTimer timer;
        timer.start();
        model.refreshVisualBlocks();
        QPainter painter(&canvas);
        scrubber.render(&painter);
        painter.end();
        paints.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Hover preview: the pointer rests over a block and the frame is made.
    HoverFrameSource source;
    model.setFrameMaker([&source](RecordingSegment segment, QDateTime date) {
        return awaitFrame(source.frameAt(segment, date));
    });
    const auto hoverAt = [&](double x, std::vector<double> &into) {
        // A pause between moves, as a hand takes, for the source's own work.
        spinFor(150);
        QElapsedTimer timer;
        timer.start();
        model.updateHoverPreview(x);
        while (model.isHoverPreviewLoading() && timer.elapsed() < 5000)
            spinFor(1);
        if (model.hoverPreviewImage().isNull())
            return;
        // Painted as the preview card paints it: scaled into the card.
        QPainter painter(&canvas);
        painter.drawImage(QPointF(0, 0), model.hoverPreviewImage().scaled(
                                             QSize(396, 220), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        painter.end();
        into.push_back(timer.nsecsElapsed() / 1e6);
    };
    // Across the day: every move lands on another chunk (6 h on 1880 px).
    std::vector<double> coldHovers;
    for (int i = 0; i < 40; ++i)
        hoverAt(20 + (i * 37) % 1800, coldHovers);
    const int coldHits = source.cacheHits();
    // Along one chunk at the shortest viewport (5 min): small steps forward
    // and back, as when looking for a moment.
    state.setViewportDuration(TimelineState::kMinViewportDuration);
    state.setViewportStartTime(start.addSecs(7200));
    model.refreshVisualBlocks(1880.0);
    std::vector<double> alongHovers;
    double x = 300;
    for (int i = 0; i < 40; ++i) {
        x += (i % 8 < 5) ? 9 : -13; // about 1.4 s forward, 2 s back
        hoverAt(x, alongHovers);
    }
    const int alongHits = source.cacheHits() - coldHits;

    std::printf("# bench/timeline (commit %s)\n\n", bench::gitCommit().c_str());
    std::printf("| figure | median | p95 | goal |\n|---|---|---|---|\n");
    std::printf(
        "| strip layout + paint, %lld recordings, %lld window events, 1880 px (ms) | %.2f | %.2f | p95 ≤ 8 "
        "|\n",
        static_cast<long long>(state.recordings().size()),
        static_cast<long long>(state.windowEventsCache().size()), bench::median(paints),
        bench::percentile(paints, 0.95));
    std::printf("| hover preview to the painted card, on a new chunk each time, 1080p HEVC (ms, incl. the 50 "
                "ms rest; %d of %zu "
                "from the cache) | %.1f | %.1f | p95 ≤ 100 |\n",
                coldHits, coldHovers.size(), bench::median(coldHovers), bench::percentile(coldHovers, 0.95));
    std::printf("| hover preview to the painted card, moving along a chunk (ms, incl. the 50 ms rest; %d of "
                "%zu from the cache) | "
                "%.1f | %.1f | p95 ≤ 100 |\n",
                alongHits, alongHovers.size(), bench::median(alongHovers),
                bench::percentile(alongHovers, 0.95));
    return 0;
}
