#include "TimelinePictures.h"

#include "app/AppDelegate.h"
#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "platform/media/VideoEncoder.h"
#include "recording/RecordingManager.h"
#include "store/DatabaseManager.h"
#include "timeline/OverlayTimelineView.h"
#include "timeline/ScrubberView.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/panels/TimelineOverlayWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace quelton::screenshots {

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T> void wait(QFuture<T> future)
{
    while (!future.isFinished())
        settle(20);
}

// A screen that looks like a document being edited.
QImage samplePicture(int chunk, int second)
{
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(QColor(236, 238, 242));
    QPainter painter(&picture);
    painter.fillRect(0, 0, 1280, 48, QColor(44, 48, 58));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRect(20, 0, 1000, 48), Qt::AlignVCenter,
                     QStringLiteral("Quarterly budget — draft %1").arg(chunk + 1));
    painter.setPen(QColor(40, 40, 40));
    font.setPixelSize(18);
    painter.setFont(font);
    for (int line = 0; line < 12 + second % 6; ++line)
        painter.drawText(60, 110 + line * 40,
                         QStringLiteral("Line %1: spending stays flat until the launch.").arg(line + 1));
    return picture;
}

// Twenty minutes of screen: a new picture every 30 s, each held until the next.
void writeChunk(const QString &path, int chunk)
{
    VideoEncoder encoder(path, {VideoEncoder::Codec::H264, QSize(1280, 720), 1, 500000, 10});
    const int64_t hold = 30 * encoder.ticksPerFrame();
    for (int picture = 0; picture < 40; ++picture)
        encoder.encode(samplePicture(chunk, picture), picture * hold, hold);
    encoder.finish();
}

} // namespace

void takeTimelinePictures(AppDelegate &delegate, const QString &folder)
{
    RecordingManager *engine = delegate.recordingEngine();
    if (!engine)
        return;
    DatabaseManager *database = engine->databaseManager();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A morning of work: screen chunks with pauses, and a meeting.
    const int starts[] = {-300, -240, -180, -150, -120, -60, -30};
    for (int i = 0; i < int(std::size(starts)); ++i) {
        const QDateTime start = now.addSecs(starts[i] * 60);
        const QString path =
            QDir(AppPaths::recordingsFolder()).filePath(QStringLiteral("sample_%1.mp4").arg(i));
        writeChunk(path, i);
        RecordingSegment row;
        row.id = RecordingSegment::makeID();
        row.displayID = QStringLiteral("1");
        row.startTime = start;
        row.endTime = start.addSecs(20 * 60);
        row.filePath = path;
        row.fileSize = QFileInfo(path).size();
        row.width = 1280;
        row.height = 720;
        row.frameRate = 1;
        row.codec = QStringLiteral("h264");
        row.mediaType = QStringLiteral("video");
        wait(database->insertRecording(row));
    }
    QFuture<qint64> meeting =
        database->insertMeetingSession(MeetingKind::googleMeet, QStringLiteral("Firefox ESR"),
                                       QStringLiteral("Meet - Budget sync"), now.addSecs(-175 * 60));
    wait(meeting);
    wait(database->closeMeetingSession(meeting.result(), now.addSecs(-140 * 60)));

    // The applications in focus over the morning, the last one still open.
    const std::pair<int, const char *> focus[] = {
        {-300, "Files"},    {-285, "LibreOffice Calc"}, {-250, "Firefox ESR"},
        {-238, "Terminal"}, {-180, "Firefox ESR"},      {-140, "LibreOffice Calc"},
        {-95, "Terminal"},  {-62, "Firefox ESR"},       {-20, "Files"}};
    for (int i = 0; i < int(std::size(focus)); ++i) {
        QFuture<qint64> event = database->insertWindowEvent(QString::fromLatin1(focus[i].second),
                                                            std::nullopt, now.addSecs(focus[i].first * 60));
        wait(event);
        if (i + 1 < int(std::size(focus)))
            wait(database->closeWindowEvent(event.result(), now.addSecs(focus[i + 1].first * 60)));
    }

    Preferences &preferences = Preferences::instance();
    preferences.setValue(QStringLiteral("hasSeenTimelineTour"), true);
    preferences.setValue(QStringLiteral("Quelt.LastSelectedTimestamp"), now.addSecs(-170 * 60));
    preferences.setValue(QStringLiteral("Quelt.LastViewportStart"), now.addSecs(-320 * 60));
    preferences.setValue(QStringLiteral("Quelt.LastViewportDuration"), 21600.0);
    auto toggle = delegate.handleTimelineToggle(false, false);
    settle(3000);
    auto *window = qobject_cast<TimelineOverlayWindow *>(delegate.timelineWindow());
    if (!window)
        return;
    auto *view = qobject_cast<OverlayTimelineView *>(window->content());
    if (!view)
        return;
    settle(2000);
    if (auto *scrubber = view->findChild<ScrubberView *>()) {
        // Over the middle of the block under the playhead.
        const QList<VisualBlock> blocks = view->state()->visualBlocks();
        const double x = blocks.size() > 3 ? blocks[3].start + blocks[3].width / 2 : scrubber->width() / 2.0;
        view->model()->setHover(true, x);
        view->model()->updateHoverPreview(x);
        for (int i = 0; i < 100 && view->model()->isHoverPreviewLoading(); ++i)
            settle(50);
        settle(300);
    }
    const bool ok = window->grab().save(folder + QStringLiteral("/timeline.png"));
    std::printf("%s %s\n", ok ? "wrote" : "could not write",
                qPrintable(folder + QStringLiteral("/timeline.png")));
    delegate.closeTimelineWindow();
}

} // namespace quelton::screenshots
