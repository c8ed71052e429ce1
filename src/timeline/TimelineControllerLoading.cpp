// Start-up, loading the recordings of the loaded range, their repairs, and
// the calendar and meeting metadata.
#include "timeline/TimelineController.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "store/DatabaseError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "timeline/RecordingRepairs.h"
#include "timeline/SegmentFileResolver.h"
#include "timeline/Throttler.h"
#include "timeline/TranscriptPanelController.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent>

#include <cmath>

namespace quelton {

namespace {

constexpr qint64 kLoadDebounceMs = 2000;
constexpr auto kTourDelay = std::chrono::milliseconds(600);
constexpr qint64 kHalfDaySeconds = 43200;
constexpr double kRecentSeconds = 900;
constexpr int kMeasureAllBelow = 51;

QString errorText(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error)) {
        return database->description();
    }
    return QString::fromUtf8(error.what());
}

// The duration of a chunk file in seconds, or the reason it cannot be read.
std::variant<double, QString> measureDuration(const QString &path)
{
    try {
        return MediaProbe::probe(path).durationSeconds;
    } catch (const MediaError &error) {
        return error.message();
    }
}

} // namespace

TimelineController::TimelineController(TimelineState *state, TimelineServices services,
                                       std::unique_ptr<AudioOutput> output, QObject *parent)
    : QObject(parent), m_state(state), m_services(std::move(services)),
      m_player(
          std::make_unique<CompositionPlayer>(output ? std::move(output) : AudioOutput::createDefault())),
      m_transcripts(std::make_unique<TranscriptPanelController>(state, m_services)),
      m_seekThrottler(std::make_unique<Throttler>(std::chrono::milliseconds(100))),
      m_transcriptRefreshThrottler(std::make_unique<Throttler>(std::chrono::milliseconds(1000))),
      m_trailingLoad(Clock::current().createTimer(this))
{
    connect(m_player.get(), &CompositionPlayer::segmentFailed, this,
            [](const QString &message) { debugLog(QStringLiteral("⚠️ [composition] ") + message); });
    connect(m_player.get(), &CompositionPlayer::playbackEnded, this,
            &TimelineController::handlePlaybackEnded);
    connect(m_player.get(), &CompositionPlayer::statusChanged, this, [this] {
        if (m_player->status() == CompositionPlayer::Status::ReadyToPlay) {
            debugLog(QStringLiteral("✅ AVPlayerItem is READY"));
            m_state->setLoadState(TimelineLoadState::ready);
        } else if (m_player->status() == CompositionPlayer::Status::Failed) {
            debugLog(QStringLiteral("❌ AVPlayerItem FAILED: ") + m_player->errorString());
            m_state->setLoadState(TimelineLoadState::ready);
        }
    });
    connect(m_player.get(), &CompositionPlayer::presentationSizeChanged, this, [this] {
        const QSize size = m_player->presentationSize();
        if (size.width() > 0 && size.height() > 0) {
            m_state->setPlayerAspectRatio(double(size.width()) / size.height());
        }
    });
    connect(m_trailingLoad.get(), &ClockTimer::timeout, this, [this] { loadRecordings(false); });
    connect(&EventBus::instance(), &EventBus::posted, this,
            [this](const QString &name, const QVariantMap &info) {
                if (name == events::TranscriptionUpdated) {
                    handleTranscriptionUpdated(info);
                }
            });
}

void TimelineController::handleTranscriptionUpdated(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("recordingID"));
    if (value.typeId() != QMetaType::QString) {
        return;
    }
    const QString id = value.toString();
    if (!m_state->recordingIDsWithTranscripts().contains(id)) {
        QSet<QString> ids = m_state->recordingIDsWithTranscripts();
        ids.insert(id);
        m_state->setRecordingIDsWithTranscripts(ids);
        emit visualBlocksRefreshRequested();
    }
    if (!m_state->showTranscriptPanel()) {
        return;
    }
    m_transcriptRefreshThrottler->throttle([this, id] {
        if (m_state->currentTranscriptRecordingID() == id) {
            m_transcripts->refreshTranscriptPanel(id);
        } else if (m_state->currentTranscriptRecordingIDs().contains(id)) {
            m_transcripts->refreshTranscriptPanelMulti(m_state->currentTranscriptRecordingIDs());
        }
        // Updates of recordings the panel does not show change nothing here.
    });
}

TimelineController::~TimelineController()
{
    cleanup();
}

DateRange TimelineController::loadedRangeAround(const QDateTime &anchor, const QDateTime &now)
{
    DateRange range{anchor.addSecs(-kHalfDaySeconds), anchor.addSecs(kHalfDaySeconds)};
    if (now < range.upper) {
        range.upper = now;
    }
    if (range.lower > range.upper) {
        // Both stored dates lie ahead of the clock (it was set back): the
        // half day up to now, where the recordings can be.
        range.lower = range.upper.addSecs(-kHalfDaySeconds);
    }
    return range;
}

void TimelineController::restoreViewport(TimelineState &state, const QDateTime &now)
{
    const Preferences &preferences = Preferences::instance();
    auto storedDate = [&](const QString &key) -> std::optional<QDateTime> {
        const QVariant value = preferences.value(key);
        if (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid()) {
            return value.toDateTime();
        }
        return std::nullopt;
    };
    const QDateTime selection = storedDate(QStringLiteral("Quelt.LastSelectedTimestamp")).value_or(now);
    const QDateTime start =
        storedDate(QStringLiteral("Quelt.LastViewportStart")).value_or(now.addSecs(-6 * 3600));
    const QVariant storedDuration = preferences.value(QStringLiteral("Quelt.LastViewportDuration"));
    bool isNumber = false;
    double duration =
        storedDuration.typeId() == QMetaType::QString ? NAN : storedDuration.toDouble(&isNumber);
    if (!isNumber || std::isnan(duration)) {
        duration = TimelineState::kMaxViewportDuration;
    }
    duration = std::max(std::min(duration, TimelineState::kMaxViewportDuration),
                        TimelineState::kMinViewportDuration);
    state.setLoadedRange(loadedRangeAround(start < selection ? start : selection, now));
    state.setSelectedTimestamp(selection);
    state.setViewportStartTime(start);
    state.setViewportDuration(duration);
}

void TimelineController::timelineOnAppear(bool hasSeenTimelineTour)
{
    if (m_state->timelineDidStart()) {
        return;
    }
    m_state->setTimelineDidStart(true);
    loadRecordings(false);
    loadCalendarMetadata();
    emit visualBlocksRefreshRequested();
    installTimeObserver();
    if (!hasSeenTimelineTour) {
        auto timer = Clock::current().createTimer(this);
        ClockTimer *raw = timer.release();
        connect(raw, &ClockTimer::timeout, this, [this, raw] {
            m_state->setShowTimelineTour(true);
            raw->deleteLater();
        });
        raw->start(kTourDelay, false);
    }
    connect(&EventBus::instance(), &EventBus::posted, this, [this](const QString &name, const QVariantMap &) {
        if (name == events::RecordingDidStop) {
            handleRecordingStopped();
        }
    });
}

void TimelineController::loadRecordings(bool force)
{
    const QDateTime now = Clock::current().now();
    if (!force && m_lastLoadTime.isValid() && m_lastLoadTime.msecsTo(now) < kLoadDebounceMs) {
        debugLog(QStringLiteral("⏳ Skipping loadRecordings (debounced)"));
        // Trailing edge: the skipped load runs when the interval is over, so
        // the last request is never lost.
        if (!m_trailingLoad->isActive()) {
            m_trailingLoad->start(std::chrono::milliseconds(kLoadDebounceMs - m_lastLoadTime.msecsTo(now)),
                                  false);
        }
        return;
    }
    m_trailingLoad->stop();
    m_lastLoadTime = now;
    m_state->appendDebugText(QStringLiteral("🔄 Loading recordings from DB..."));
    m_loadToken.cancel();
    m_loadToken = CancelToken();
    m_state->setLoadState(TimelineLoadState::loadingData);
    runLoad(m_loadToken);
}

QCoro::Task<> TimelineController::runLoad(CancelToken token)
{
    QPointer<TimelineController> self(this);
    const QDateTime t0 = Clock::current().now();
    const DateRange range = m_state->loadedRange();
    QList<RecordingSegment> rows;
    try {
        QFuture<QList<RecordingSegment>> query =
            m_services.database->fetchRecordingsInRange(range.lower, range.upper);
        rows = co_await query;
    } catch (const std::exception &error) {
        if (self && !token.isCancelled()) {
            handleRecordingsLoadError(errorText(error));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    debugLog(QStringLiteral("⏱ getRecordings: %1s (%2 rows)")
                 .arg(QString::asprintf("%.2f", t0.msecsTo(Clock::current().now()) / 1000.0))
                 .arg(rows.size()));
    if (token.isCancelled()) {
        co_return;
    }
    applyLoadedRecordings(rows);
    loadMeetingSessions(); // not awaited
    const QDateTime t1 = Clock::current().now();
    // Tasks are named before they are awaited: GCC 12 mishandles temporaries
    // of a suspending co_await expression.
    QCoro::Task<QList<RecordingSegment>> repairs = buildEffectiveRecordings(rows, token);
    const QList<RecordingSegment> effective = co_await repairs;
    if (!self) {
        co_return;
    }
    debugLog(QStringLiteral("⏱ buildEffectiveRecordings: %1s")
                 .arg(QString::asprintf("%.2f", t1.msecsTo(Clock::current().now()) / 1000.0)));
    if (token.isCancelled()) {
        co_return;
    }
    m_state->setEffectiveRecordings(effective);
    scheduleCompositionBuild();
    emit recordingsLoaded();
}

void TimelineController::applyLoadedRecordings(const QList<RecordingSegment> &rows)
{
    m_state->setRecordings(rows);
    m_state->setEffectiveRecordings({});
    debugLog(QStringLiteral("[legacyFix-v1] Parsed %1 recordings").arg(rows.size()));
    m_state->setLoadState(TimelineLoadState::buildingComposition);
}

void TimelineController::handleRecordingsLoadError(const QString &description)
{
    m_state->appendDebugText(QStringLiteral("❌ DB Error: ") + description);
    m_state->setLoadState(TimelineLoadState::ready);
}

void TimelineController::handleRecordingStopped()
{
    printLine(QStringLiteral("📹 Recording stopped - refreshing timeline"));
    loadRecordings(false);
    emit visualBlocksRefreshRequested();
}

QCoro::Task<QList<RecordingSegment>>
TimelineController::buildEffectiveRecordings(QList<RecordingSegment> rows, CancelToken token)
{
    QPointer<TimelineController> self(this);
    const QDateTime now = Clock::current().now();
    const bool measureAll = rows.size() < kMeasureAllBelow;
    // Every row's file is looked for once, off the GUI thread (up to five
    // existence checks a row).
    const QString folder = m_services.recordingsFolder;
    QFuture<QHash<QString, QString>> finding = QtConcurrent::run([rows, now, folder] {
        QHash<QString, QString> found;
        for (const RecordingSegment &row : rows) {
            if (const std::optional<QString> file = SegmentFileResolver::resolve(row, now, folder)) {
                found.insert(row.id, *file);
            }
        }
        return found;
    });
    const QHash<QString, QString> files = co_await finding;
    if (!self) {
        co_return {};
    }
    QList<RecordingSegment> truncated;
    truncated.reserve(rows.size());
    for (const RecordingSegment &row : rows) {
        if (token.isCancelled() || !self) {
            co_return truncated; // dropped by the loader
        }
        if (RecordingRepairs::isAudioRow(row)) {
            truncated.append(row);
            continue;
        }
        const double stored = row.startTime.msecsTo(row.endTime) / 1000.0;
        double duration = 0;
        const auto cached = m_durationCache.constFind(row.id);
        const bool fromCache = cached != m_durationCache.constEnd();
        if (fromCache) {
            duration = *cached;
        } else {
            const auto file = files.constFind(row.id);
            if (file == files.constEnd()) {
                truncated.append(row);
                continue;
            }
            const bool measure =
                measureAll || stored <= 0 || row.startTime.msecsTo(now) < kRecentSeconds * 1000;
            if (measure) {
                QFuture<std::variant<double, QString>> probing = QtConcurrent::run(measureDuration, *file);
                const std::variant<double, QString> measured = co_await probing;
                if (!self) {
                    co_return truncated;
                }
                if (const QString *error = std::get_if<QString>(&measured)) {
                    debugLog(QStringLiteral("[legacyFix-v1] ⚠️ Failed to load duration for %1: %2")
                                 .arg(row.id, *error));
                    truncated.append(row);
                    continue;
                }
                duration = std::get<double>(measured);
            } else {
                duration = stored;
            }
            if (!std::isfinite(duration) || duration <= 0) {
                truncated.append(row);
                continue;
            }
            m_durationCache.insert(row.id, duration);
        }
        RecordingSegment repaired = row;
        const QDateTime fileEnd = row.startTime.addMSecs(qint64(std::llround(duration * 1000)));
        if (fileEnd < row.endTime) {
            repaired.endTime = fileEnd;
            if (!fromCache && fileEnd < row.endTime.addMSecs(-1000)) {
                debugLog(
                    QStringLiteral("[legacyFix-v1] 🔧 Truncated segment %1: DB=%2s, file=%3s")
                        .arg(row.id, QString::asprintf("%.1f", stored), QString::asprintf("%.1f", duration)));
            }
        }
        truncated.append(repaired);
    }
    const QList<RecordingSegment> result =
        RecordingRepairs::dropZeroLengthOverlaps(RecordingRepairs::dropDuplicateVideoStarts(truncated));
    QSet<QString> missing;
    for (const RecordingSegment &row : result) {
        if (!files.contains(row.id)) {
            missing.insert(row.id);
        }
    }
    m_state->setMissingFileRecordingIDs(missing);
    co_return result;
}

void TimelineController::cleanup()
{
    if (m_cleanedUp) {
        return;
    }
    m_cleanedUp = true;
    m_loadToken.cancel();
    m_buildToken.cancel();
    m_calendarToken.cancel();
    m_trailingLoad->stop();
    disconnect(&EventBus::instance(), nullptr, this, nullptr);
    detachTimeObserver();
    if (m_player) {
        m_player->pause();
    }
    if (m_state) {
        m_state->setIsPlaying(false);
    }
    m_transcripts->cancelPolling();
}

void TimelineController::loadCalendarMetadata()
{
    m_calendarToken.cancel();
    m_calendarToken = CancelToken();
    runCalendarMetadata(m_calendarToken);
}

QCoro::Task<> TimelineController::runCalendarMetadata(CancelToken token)
{
    QPointer<TimelineController> self(this);
    DatabaseManager *database = m_services.database;
    std::optional<QList<QDateTime>> starts;
    std::optional<QDateTime> earliest;
    std::optional<QSet<QString>> transcribed;
    try {
        QFuture<QList<QDateTime>> query = database->fetchAllRecordingStartTimes();
        starts = co_await query;
    } catch (const std::exception &) {
    }
    try {
        QFuture<std::optional<QDateTime>> query = database->fetchEarliestRecordingStart();
        earliest = co_await query;
    } catch (const std::exception &) {
    }
    try {
        QFuture<QSet<QString>> query = database->fetchTranscribedRecordingIDs();
        transcribed = co_await query;
    } catch (const std::exception &) {
    }
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (starts) {
        QSet<QDateTime> days;
        for (const QDateTime &start : *starts) {
            days.insert(QDateTime(start.toLocalTime().date(), QTime(0, 0)));
        }
        m_state->setAvailableRecordingDates(days);
    }
    m_state->setFirstRecordingDate(earliest.value_or(QDateTime()));
    if (transcribed) {
        // Ids added by transcription updates while the query ran stay: the
        // set only grows while the window is open.
        m_state->setRecordingIDsWithTranscripts(*transcribed + m_state->recordingIDsWithTranscripts());
        emit visualBlocksRefreshRequested();
    }
}

QCoro::Task<> TimelineController::loadMeetingSessions()
{
    QPointer<TimelineController> self(this);
    const DateRange range = m_state->loadedRange();
    QList<MeetingSession> sessions;
    try {
        QFuture<QList<MeetingSession>> query =
            m_services.database->fetchMeetingSessionsInRange(range.lower, range.upper);
        sessions = co_await query;
    } catch (const std::exception &) {
        sessions.clear();
    }
    if (self && m_state) {
        m_state->setMeetingSessionsCache(sessions);
    }
}

} // namespace quelton
