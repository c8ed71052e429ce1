// Play and pause, seeking, the viewport around a seek, toasts, the audio
// track mode and scrubber drags.
#include "timeline/TimelineController.h"

#include "core/Clock.h"
#include "platform/media/CompositionPlayer.h"
#include "store/DebugLog.h"
#include "timeline/CompositionLayout.h"
#include "timeline/Throttler.h"

namespace quelton {

namespace {

constexpr auto kToastDuration = std::chrono::milliseconds(3000);

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void TimelineController::togglePlayPause()
{
    const bool ready = m_state->loadState() == TimelineLoadState::ready;
    debugLog(QStringLiteral("🎮 togglePlayPause called, isPlaying=%1, isReady=%2")
                 .arg(boolText(m_state->isPlaying()), boolText(ready)));
    // Pausing is always allowed: the guards below explain why playback cannot start.
    if (m_state->isPlaying()) {
        debugLog(QStringLiteral("⏸️ Pausing player"));
        m_player->pause();
        m_state->setIsPlaying(false);
        return;
    }
    if (isDataMissingAtSelectedTime()) {
        debugLog(QStringLiteral("⛔ Data missing at current time, ignoring play request"));
        showToast(QStringLiteral("Recording file not available"));
        return;
    }
    if (!ready) {
        debugLog(QStringLiteral("⛔ Composition not ready, ignoring play request"));
        showToast(QStringLiteral("Player is loading, please wait..."));
        return;
    }
    m_state->setShowSearchOCRHighlight(false);
    seekToTime(m_state->selectedTimestamp(), true, true);
    debugLog(QStringLiteral("▶️ Calling play()"));
    m_player->play();
    m_state->setIsPlaying(true);
    debugLog(QStringLiteral("✅ Play started"));
}

void TimelineController::seekToTime(const QDateTime &date, bool precise, bool recenter)
{
    const double x = CompositionLayout::mapDateToCompositionTime(m_state->compositionBlocks(), date);
    const double scale = m_state->compositionScale();
    if (scale <= 0) {
        debugLog(QStringLiteral("⚠️ seekToTime: timelineScale is 0, skipping"));
        return;
    }
    m_state->setSelectedTimestamp(date);
    const QDateTime viewportEnd =
        m_state->viewportStartTime().addMSecs(qint64(std::llround(m_state->viewportDuration() * 1000)));
    if (recenter && (date < m_state->viewportStartTime() || date > viewportEnd)) {
        recenterViewport(date);
    }
    const QList<VisualBlock> &blocks = m_state->compositionBlocks();
    if (!blocks.isEmpty() && (date < blocks.first().startTime || date > blocks.last().endTime)) {
        debugLog(QStringLiteral("🔀 Seek outside composition window, rebuilding..."));
        scheduleCompositionBuild();
        return;
    }
    const double seconds = x / scale;
    double before = CompositionPlayer::kInfiniteTolerance;
    double after = CompositionPlayer::kInfiniteTolerance;
    if (precise) {
        before = 0;
        after = 0;
        if (seconds < 0.1) {
            after = 0.5;
            debugLog(QStringLiteral("🎯 Smart Seek at Start: allowed toleranceAfter=0.5s"));
        }
    }
    printLine(QStringLiteral("🎯 SEEK: time=%1, xPos=%2, playerSeconds=%3, compositionScale=%4")
                  .arg(describeDate(date), QString::asprintf("%.2f", x), QString::asprintf("%.2f", seconds),
                       QString::asprintf("%.2f", scale)));
    m_state->setLastSeekTime(Clock::current().now());
    const QSize size = m_player->presentationSize();
    debugLog(
        QStringLiteral(
            "🎬 [videodiag] seek→%1s status=%2 presentation=%3x%4 compDuration=%5 ready=%6 playerNil=false")
            .arg(QString::asprintf("%.2f", seconds))
            .arg(int(m_player->status()))
            .arg(size.width())
            .arg(size.height())
            .arg(QString::asprintf("%.1f", secondsFromTicks(m_player->durationTicks())),
                 boolText(m_state->loadState() == TimelineLoadState::ready)));
    QPointer<CompositionPlayer> player(m_player.get());
    m_player->seek(ticksFromSeconds(seconds), before, after, [player, seconds](bool finished) {
        if (player) {
            printLine(QStringLiteral("✅ SEEK COMPLETE: requested=%1s, actual=%2s, finished=%3")
                          .arg(QString::asprintf("%.2f", seconds),
                               QString::asprintf("%.2f", player->currentSeconds()), boolText(finished)));
        }
    });
}

void TimelineController::recenterViewport(const QDateTime &date)
{
    centerViewportOn(date);
    emit visualBlocksRefreshRequested();
}

void TimelineController::setViewport()
{
    centerViewportOn(m_state->selectedTimestamp());
}

void TimelineController::centerViewportOn(const QDateTime &date)
{
    const double duration = m_state->viewportDuration();
    QDateTime start = date.addMSecs(-qint64(std::llround(duration * 500)));
    const DateRange range = m_state->loadedRange();
    if (start < range.lower) {
        start = range.lower;
    }
    const QDateTime latest = range.upper.addMSecs(-qint64(std::llround(duration * 1000)));
    if (start > latest) {
        start = latest;
    }
    m_state->setViewportStartTime(start);
}

void TimelineController::showToast(const QString &message)
{
    m_state->setToastMessage(message);
    m_state->setShowToast(true);
    // Each toast hides on its own time; none is cancelled.
    ClockTimer *timer = Clock::current().createTimer(this).release();
    connect(timer, &ClockTimer::timeout, this, [this, timer] {
        m_state->setShowToast(false);
        timer->deleteLater();
    });
    timer->start(kToastDuration, false);
}

void TimelineController::applyAudioTrackMode(AudioTrackMode mode)
{
    const std::shared_ptr<const Composition> composition = m_player->composition();
    if (!composition) {
        printLine(QStringLiteral("⚠️ Cannot apply audio mode - no composition"));
        return;
    }
    const float micVolume = mode == AudioTrackMode::systemOnly ? 0.0f : 1.0f;
    const float systemVolume = mode == AudioTrackMode::micOnly ? 0.0f : 1.0f;
    AudioVolumeTable volumes;
    for (int32_t id : m_state->micAudioTrackIDs()) {
        if (composition->trackWithID(id)) {
            volumes.insert(id, micVolume);
        }
    }
    for (int32_t id : m_state->systemAudioTrackIDs()) {
        if (composition->trackWithID(id)) {
            volumes.insert(id, systemVolume);
        }
    }
    m_player->setAudioMix(volumes);
    printLine(QStringLiteral("🎧 Audio mode: %1 (mic=%2, system=%3, tracks: mic=%4, sys=%5)")
                  .arg(rawValue(mode), QString::asprintf("%.1f", micVolume),
                       QString::asprintf("%.1f", systemVolume))
                  .arg(m_state->micAudioTrackIDs().size())
                  .arg(m_state->systemAudioTrackIDs().size()));
}

bool TimelineController::handleScrubberDrag(double x, double width)
{
    const double cx = std::max(0.0, std::min(x, width));
    const QList<VisualBlock> &blocks = m_state->visualBlocks();
    if (blocks.isEmpty()) {
        return false;
    }
    const double previous = m_state->lastDragX();
    m_state->setLastDragX(cx);
    const bool rightwards = cx >= previous;
    debugLog(QStringLiteral("🖱️ Drag at X=%1 (direction: %2)")
                 .arg(qint64(cx))
                 .arg(rightwards ? QStringLiteral("→") : QStringLiteral("←")));
    int chosen = -1;
    for (int i = 0; i < blocks.size(); ++i) {
        if (blocks[i].start <= cx && cx <= blocks[i].end()) {
            if (chosen < 0 || rightwards) {
                chosen = i; // the first hit moving left, the last moving right
            }
        }
    }
    if (chosen < 0) {
        debugLog(QStringLiteral("⚠️ OUTSIDE all blocks! Holding position..."));
        return false;
    }
    const VisualBlock &block = blocks[chosen];
    const double fraction = block.width > 0 ? (cx - block.start) / block.width : 0;
    const QDateTime date =
        block.startTime.addMSecs(qint64(std::llround(fraction * block.startTime.msecsTo(block.endTime))));
    m_state->setSelectedTimestamp(date);
    m_state->setSelectedBlockIndex(chosen);
    m_seekThrottler->throttle([this, date] { seekToTime(date, false, true); });
    return true;
}

} // namespace quelton
