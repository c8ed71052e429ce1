// The loaded range, the queries at the selection, and navigation between
// recordings and days.
#include "timeline/TimelineController.h"

#include "core/Clock.h"
#include "platform/media/CompositionPlayer.h"
#include "store/DatabaseError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "timeline/RecordingRepairs.h"

#include <QCoro/QCoroFuture>

#include <cmath>

namespace quelton {

namespace {

constexpr qint64 kHalfDaySeconds = 43200;
constexpr qint64 kShiftSeconds = 21600;
constexpr qint64 kMaxRangeSeconds = 86400;

QList<const RecordingSegment *> coveringSelection(const TimelineState &state)
{
    QList<const RecordingSegment *> covering;
    const QDateTime at = state.selectedTimestamp();
    for (const RecordingSegment &row : state.timelineRecordings()) {
        if (row.startTime <= at && at <= row.endTime) {
            covering.append(&row);
        }
    }
    return covering;
}

} // namespace

void TimelineController::expandLoadedRange(const DateRange &requested)
{
    DateRange range = requested;
    if (range.lower > range.upper) {
        std::swap(range.lower, range.upper); // a range is never reversed
    }
    if (range == m_state->loadedRange()) {
        return;
    }
    debugLog(QStringLiteral("📥 Expanding metadata range: %1...%2")
                 .arg(describeDate(range.lower), describeDate(range.upper)));
    m_state->setLoadedRange(range);
    loadRecordings(true);
}

bool TimelineController::ensureLoadedRangeContains(const QDateTime &date)
{
    if (m_state->loadedRange().contains(date)) {
        return false;
    }
    expandLoadedRange({date.addSecs(-kHalfDaySeconds), date.addSecs(kHalfDaySeconds)});
    return true;
}

void TimelineController::shiftLoadedRange(bool towardsLater)
{
    DateRange range = m_state->loadedRange();
    if (towardsLater) {
        range.upper = range.upper.addSecs(kShiftSeconds);
        if (range.lower.secsTo(range.upper) > kMaxRangeSeconds) {
            range.lower = range.upper.addSecs(-kMaxRangeSeconds);
        }
    } else {
        range.lower = range.lower.addSecs(-kShiftSeconds);
        if (range.lower.secsTo(range.upper) > kMaxRangeSeconds) {
            range.upper = range.lower.addSecs(kMaxRangeSeconds);
        }
    }
    expandLoadedRange(range);
}

bool TimelineController::hasRecordingAtSelectedTime() const
{
    return !coveringSelection(*m_state).isEmpty();
}

bool TimelineController::isDataMissingAtSelectedTime() const
{
    const auto covering = coveringSelection(*m_state);
    const QSet<QString> &missing = m_state->missingFileRecordingIDs();
    return !covering.isEmpty() &&
           std::all_of(covering.cbegin(), covering.cend(),
                       [&](const RecordingSegment *row) { return missing.contains(row->id); });
}

bool TimelineController::isAudioOnlyAtSelectedTime() const
{
    const auto covering = coveringSelection(*m_state);
    if (covering.isEmpty()) {
        return false;
    }
    for (const RecordingSegment *row : covering) {
        if (!RecordingRepairs::isAudioRow(*row)) {
            return false;
        }
    }
    const QDateTime at = m_state->selectedTimestamp();
    const QDateTime windowStart = at.addSecs(-1);
    const QDateTime windowEnd = at.addSecs(1);
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (!RecordingRepairs::isAudioRow(row) &&
            std::max(windowStart, row.startTime) < std::min(windowEnd, row.endTime)) {
            return false;
        }
    }
    return true;
}

double TimelineController::zoomLevel() const
{
    return zoomLevelFor(m_state->viewportDuration());
}

double TimelineController::zoomLevelFor(double viewportDuration)
{
    const double duration = std::clamp(viewportDuration, TimelineState::kMinViewportDuration,
                                       TimelineState::kMaxViewportDuration);
    return 3 + 13 * (std::log(TimelineState::kMaxViewportDuration) - std::log(duration)) /
                   (std::log(TimelineState::kMaxViewportDuration) -
                    std::log(TimelineState::kMinViewportDuration));
}

void TimelineController::jumpToRecording(const RecordingSegment *target, const QString &logText)
{
    const QDateTime start = target->startTime;
    m_state->setSelectedTimestamp(start);
    seekToTime(start, true, true);
    debugLog(logText + describeDate(start));
}

void TimelineController::jumpToPreviousRecording()
{
    const RecordingSegment *target = nullptr;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (row.endTime < m_state->selectedTimestamp() && (!target || row.endTime > target->endTime)) {
            target = &row;
        }
    }
    if (!target) {
        showToast(QStringLiteral("No previous recording"));
        return;
    }
    jumpToRecording(target, QStringLiteral("⬅️ Jumped to previous recording at "));
}

void TimelineController::jumpToNextRecording()
{
    const RecordingSegment *target = nullptr;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (row.startTime > m_state->selectedTimestamp() && (!target || row.startTime < target->startTime)) {
            target = &row;
        }
    }
    if (!target) {
        showToast(QStringLiteral("No next recording"));
        return;
    }
    jumpToRecording(target, QStringLiteral("➡️ Jumped to next recording at "));
}

void TimelineController::navigateToDate(const QDateTime &date, bool precise)
{
    if (m_state->isPlaying()) {
        m_player->pause();
        m_state->setIsPlaying(false);
    }
    m_state->setSelectedTimestamp(date);
    if (!ensureLoadedRangeContains(date)) {
        seekToTime(date, precise, true);
    }
}

QCoro::Task<> TimelineController::jumpToLatestRecording()
{
    QPointer<TimelineController> self(this);
    std::optional<QDateTime> latest;
    try {
        QFuture<std::optional<QDateTime>> query = m_services.database->fetchLatestRecordingStart();
        latest = co_await query;
    } catch (const std::exception &error) {
        // A store that cannot be read is not an empty one: say so.
        if (self) {
            const auto *database = dynamic_cast<const DatabaseError *>(&error);
            showToast(QStringLiteral("Cannot read recordings: ") +
                      (database ? database->description() : QString::fromUtf8(error.what())));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (!latest) {
        showToast(QStringLiteral("No recordings"));
        co_return;
    }
    m_state->setViewportStartTime(latest->addMSecs(-qint64(std::llround(m_state->viewportDuration() * 500))));
    navigateToDate(*latest, true);
    setViewport();
    debugLog(QStringLiteral("⏩ Jumped to latest recording at ") + describeDate(*latest));
}

QCoro::Task<> TimelineController::jumpToDay(QDateTime date)
{
    QPointer<TimelineController> self(this);
    const QDateTime dayStart(date.toLocalTime().date(), QTime(0, 0));
    QDateTime dayEnd(dayStart.date().addDays(1), QTime(0, 0));
    if (!dayEnd.isValid()) {
        dayEnd = Clock::current().now();
    }
    QDateTime target = dayStart;
    try {
        QFuture<QList<RecordingSegment>> query =
            m_services.database->fetchRecordingsInRange(dayStart, dayEnd);
        const QList<RecordingSegment> rows = co_await query;
        // The first recording that starts on that day: one running in from
        // the evening before, or starting at the next midnight, belongs to
        // another day.
        std::optional<QDateTime> earliest;
        for (const RecordingSegment &row : rows) {
            if (row.startTime >= dayStart && row.startTime < dayEnd &&
                (!earliest || row.startTime < *earliest)) {
                earliest = row.startTime;
            }
        }
        if (earliest) {
            target = *earliest;
        }
    } catch (const std::exception &) {
        // The day's start, as for a day without recordings.
    }
    if (!self) {
        co_return;
    }
    m_state->setViewportStartTime(target);
    navigateToDate(target, true);
    setViewport();
    m_state->setIsCalendarPresented(false);
}

} // namespace quelton
