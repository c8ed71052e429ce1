// Timeline view benchmark: painting the strip for a day of recordings, and
// the hover preview from a pointer move to the picture, on a real chunk.
//
//   QT_QPA_PLATFORM=offscreen build/bench/timeline/bench_timeline
#include "../support/BenchSupport.h"
#include "core/AppPaths.h"
#include "platform/media/VideoEncoder.h"
#include "timeline/HoverFrameMaker.h"
#include "timeline/ScrubberView.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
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

QList<RecordingSegment> aDay(const QDateTime &start, const QString &chunk)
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
            row.filePath = chunk;
            rows.append(row);
        }
    }
    return rows;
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
    const QString chunk = QDir(AppPaths::recordingsFolder()).filePath(QStringLiteral("chunk.mp4"));
    {
        VideoEncoder encoder(chunk, {VideoEncoder::Codec::Hevc, QSize(1920, 1080), 1, 500000, 10});
        for (int second = 0; second < 120; ++second) {
            QImage picture(1920, 1080, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((second * 3) % 360, 120, 200));
            encoder.encode(picture, second * encoder.ticksPerFrame(), encoder.ticksPerFrame());
        }
        encoder.finish();
    }

    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    TimelineState state;
    TimelineViewModel model(&state, nullptr);
    state.setRecordings(aDay(start, chunk));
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

    // Hover preview: the pointer rests over the block, the frame is decoded.
    model.setFrameMaker([](RecordingSegment segment, QDateTime date) {
        return makeHoverFrame(std::move(segment), std::move(date));
    });
    std::vector<double> hovers;
    for (int i = 0; i < 30; ++i) {
        const double x = 20 + (i * 37) % 1800;
        QElapsedTimer timer;
        timer.start();
        model.updateHoverPreview(x);
        while (model.isHoverPreviewLoading() && timer.elapsed() < 5000)
            spinFor(1);
        if (!model.hoverPreviewImage().isNull())
            hovers.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::printf("# bench/timeline (commit %s)\n\n", bench::gitCommit().c_str());
    std::printf("| figure | median | p95 | goal |\n|---|---|---|---|\n");
    std::printf("| strip layout + paint, %lld recordings, 1880 px (ms) | %.2f | %.2f | p95 ≤ 8 |\n",
                static_cast<long long>(state.recordings().size()), bench::median(paints),
                bench::percentile(paints, 0.95));
    std::printf("| hover preview, pointer rest to picture, 1080p HEVC (ms, incl. the 50 ms rest) | %.1f | "
                "%.1f | p95 ≤ 100 |\n",
                bench::median(hovers), bench::percentile(hovers, 0.95));
    return 0;
}
