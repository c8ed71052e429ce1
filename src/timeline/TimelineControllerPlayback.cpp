// The composition build, the player set-up and the playhead following the
// player's clock.
#include "timeline/TimelineController.h"

#include "core/Clock.h"
#include "platform/media/CompositionPlayer.h"
#include "store/DebugLog.h"
#include "timeline/CompositionLayout.h"
#include "timeline/RecordingRepairs.h"
#include "timeline/TranscriptPanelController.h"

#include <algorithm>

namespace quelton {

namespace {

constexpr int64_t kTimeObserverIntervalTicks = kCompositionTicksPerSecond / 10; // 0.1 s

QString quotedList(QStringList ids)
{
    for (QString &id : ids) {
        id = QLatin1Char('"') + id + QLatin1Char('"');
    }
    return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

void TimelineController::scheduleCompositionBuild()
{
    m_buildToken.cancel();
    m_buildToken = CancelToken();
    runCompositionBuild(m_buildToken);
}

QCoro::Task<> TimelineController::runCompositionBuild(CancelToken token)
{
    QPointer<TimelineController> self(this);
    const std::optional<CompositionLayout::Layout> layout =
        CompositionLayout::compute(m_state->selectedTimestamp(), m_state->timelineRecordings());
    if (!layout) {
        m_state->setLoadState(TimelineLoadState::ready);
        co_return;
    }
    debugLog(QStringLiteral("[legacyFix-v1] 🏗️ buildComposition (scale: %1, blocks: %2)")
                 .arg(QString::asprintf("%.2f", layout->scale))
                 .arg(layout->blocks.size()));
    m_state->setLoadState(TimelineLoadState::buildingComposition);
    m_state->setDebugText(QStringLiteral("Build started at ") + describeDate(Clock::current().now()) +
                          QLatin1Char('\n'));
    // Rows are looked up afresh for every block: the repaired rows first, then the rows as read.
    QPointer<TimelineState> state = m_state;
    auto lookup = [state](const QString &id) -> std::optional<RecordingSegment> {
        if (!state) {
            return std::nullopt;
        }
        for (const QList<RecordingSegment> *rows : {&state->timelineRecordings(), &state->recordings()}) {
            for (const RecordingSegment &row : *rows) {
                if (row.id == id) {
                    return row;
                }
            }
        }
        return std::nullopt;
    };
    QCoro::Task<CompositionBuilder::Result> building =
        CompositionBuilder::build(layout->blocks, layout->scale, lookup, token, m_services.recordingsFolder);
    const CompositionBuilder::Result result = co_await building;
    if (!self || result.cancelled || token.isCancelled()) {
        co_return;
    }
    finishCompositionBuild(result, layout->blocks, layout->scale);
}

void TimelineController::finishCompositionBuild(const CompositionBuilder::Result &result,
                                                const QList<VisualBlock> &blocks, double scale)
{
    // The blocks, the scale and the player that plays them change together,
    // so a seek never maps a date through one composition into another.
    m_state->setCompositionBlocks(blocks);
    m_state->setCompositionScale(scale);
    debugLog(QStringLiteral("📦 Using original layout.blocks (%1 blocks)").arg(blocks.size()));
    m_state->setMicAudioTrackIDs(result.micTrackIDs);
    m_state->setSystemAudioTrackIDs(result.systemTrackIDs);
    debugLog(QStringLiteral("🎧 Audio tracks: mic=%1, system=%2")
                 .arg(result.micTrackIDs.size())
                 .arg(result.systemTrackIDs.size()));
    const Composition &composition = *result.composition;
    debugLog(QStringLiteral("🏁 Build Complete. Duration: %1s, Tracks: %2")
                 .arg(QString::asprintf("%.1f", secondsFromTicks(composition.duration())))
                 .arg(composition.tracks().size()));

    const bool wasPlaying = m_state->isPlaying();
    detachTimeObserver();
    m_player->setComposition(result.composition);
    installTimeObserver();

    QDateTime target = m_state->selectedTimestamp();
    if (!blocks.isEmpty()) {
        if (blocks.last().endTime < target) {
            target = blocks.last().endTime;
        }
        if (target < blocks.first().startTime) {
            target = blocks.first().startTime;
        }
    }
    seekToTime(target, true, false);
    if (composition.isEmpty()) {
        m_state->setLoadState(TimelineLoadState::ready);
    }
    m_state->appendDebugText(QStringLiteral("🏁 Player initialized. Status: %1").arg(int(m_player->status())));
    // A new composition keeps the chosen audio and, when playback was on, plays on.
    applyAudioTrackMode(m_state->audioTrackMode());
    if (wasPlaying) {
        m_player->play();
    }
    emit compositionReady();
}

void TimelineController::installTimeObserver()
{
    detachTimeObserver();
    m_timeObserver = m_player->addPeriodicTimeObserver(
        kTimeObserverIntervalTicks, [this](int64_t ticks) { handlePlayerTimeUpdate(ticks); });
}

void TimelineController::detachTimeObserver()
{
    if (m_timeObserver != 0) {
        m_player->removeTimeObserver(m_timeObserver);
        m_timeObserver = 0;
    }
}

void TimelineController::handlePlayerTimeUpdate(int64_t ticks)
{
    if (!m_state->isPlaying() || m_state->isPanning() || m_state->isDragging()) {
        return;
    }
    const double seconds = secondsFromTicks(ticks);
    const double x = seconds * m_state->compositionScale();
    const QList<VisualBlock> &blocks = m_state->compositionBlocks();
    for (const VisualBlock &block : blocks) {
        if (block.start <= x && x <= block.end()) {
            const double fraction = block.width > 0 ? (x - block.start) / block.width : 0;
            const QDateTime date = block.startTime.addMSecs(
                qint64(std::llround(fraction * block.startTime.msecsTo(block.endTime))));
            QMetaObject::invokeMethod(
                this, [this, date] { applyPlaybackTime(date); }, Qt::QueuedConnection);
            return;
        }
    }
    printLine(QStringLiteral("❌ No block found for elapsedSeconds=%1, currentX=%2")
                  .arg(QString::asprintf("%.2f", seconds), QString::asprintf("%.2f", x)));
    printLine(QStringLiteral("   compositionBlocks.count=%1").arg(blocks.size()));
    if (!blocks.isEmpty()) {
        printLine(QStringLiteral("   First block: start=%1, end=%2")
                      .arg(QString::asprintf("%.2f", blocks.first().start),
                           QString::asprintf("%.2f", blocks.first().end())));
        printLine(QStringLiteral("   Last block: start=%1, end=%2")
                      .arg(QString::asprintf("%.2f", blocks.last().start),
                           QString::asprintf("%.2f", blocks.last().end())));
    }
}

void TimelineController::applyPlaybackTime(const QDateTime &date)
{
    const double diff = m_state->selectedTimestamp().msecsTo(date) / 1000.0;
    if (std::abs(diff) > 0.5) {
        printLine(QStringLiteral("⏱️ Time Update: diff=%1s").arg(QString::asprintf("%.2f", diff)));
    }
    const QDateTime lastSeek = m_state->lastSeekTime();
    const bool sinceSeek = !lastSeek.isValid() || lastSeek.msecsTo(Clock::current().now()) > 750;
    if (diff > 2.0 && sinceSeek) {
        emit fastForwardFlashRequested();
    }
    m_state->setSelectedTimestamp(date);
    if (m_state->showTranscriptPanel() && m_state->isPlaying()) {
        detectChunkBoundaryCrossing(date);
    }
}

void TimelineController::detectChunkBoundaryCrossing(const QDateTime &date)
{
    QList<RecordingSegment> audio;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (RecordingRepairs::isAudioRow(row) && row.startTime <= date && date <= row.endTime) {
            audio.append(row);
        }
    }
    if (audio.isEmpty()) {
        return;
    }
    const QString current = m_state->currentTranscriptRecordingID();
    if (!current.isEmpty() && std::any_of(audio.cbegin(), audio.cend(),
                                          [&](const RecordingSegment &row) { return row.id == current; })) {
        return;
    }
    QStringList newIDs;
    for (const RecordingSegment &row : audio) {
        newIDs.append(row.id);
    }
    newIDs.sort();
    QStringList oldIDs = current.isEmpty() ? m_state->currentTranscriptRecordingIDs() : QStringList{current};
    oldIDs.sort();
    if (newIDs == oldIDs) {
        return;
    }
    debugLog(QStringLiteral("🔀 Playback crossed chunk boundary: %1 -> %2")
                 .arg(quotedList(oldIDs), quotedList(newIDs)));
    if (newIDs.size() == 1) {
        const QString id = newIDs.first();
        m_state->setCurrentTranscriptRecordingID(id);
        m_state->setCurrentTranscriptRecordingIDs({});
        m_transcripts->refreshTranscriptPanel(id);
        const RecordingSegment *row = nullptr;
        for (const RecordingSegment &candidate : m_state->timelineRecordings()) {
            if (candidate.id == id) {
                row = &candidate;
                break;
            }
        }
        m_state->setTranscriptTitle(TranscriptPanelController::audioSourceLabel(row) + QStringLiteral(" • ") +
                                    (row ? timeOfDayText(row->startTime) : QString()));
        return;
    }
    m_state->setCurrentTranscriptRecordingID({});
    m_state->setCurrentTranscriptRecordingIDs(newIDs);
    m_transcripts->refreshTranscriptPanelMulti(newIDs);
    m_state->setTranscriptTitle(QStringLiteral("Multiple Tracks • ") + timeOfDayText(date));
}

void TimelineController::handlePlaybackEnded()
{
    // The player stopped at the end of the composition: so does the play state.
    m_state->setIsPlaying(false);
}

} // namespace quelton
