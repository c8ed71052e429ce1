#pragma once

#include "core/CancelToken.h"
#include "store/RecordingSegment.h"
#include "timeline/CompositionBuilder.h"
#include "timeline/TimelineState.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quelton {

class AudioOutput;
class ClockTimer;
class CompositionPlayer;
class DatabaseManager;
class Throttler;
class TranscriptPanelController;

// What the timeline's data side needs from the rest of the app.
struct TimelineServices
{
    DatabaseManager *database = nullptr; // the one store; outlives the controller
    // The microphone echo threshold of the recording settings (default 0.4).
    std::function<double()> echoThreshold;
    // Where chunk files live; empty means the app's recordings folder.
    QString recordingsFolder;
};

// The data and playback side of one timeline window, working on its
// TimelineState: loading the recordings of the loaded range and repairing
// them, building the composition around the selection and playing it,
// following the player's clock with the playhead, transport, the loaded
// range and the queries at the selection, navigation between recordings and
// days, and the calendar and meeting metadata. The transcript panel's
// content is the TranscriptPanelController's (`transcripts()`).
//
// What belongs to the view is asked for with signals: a new scrubber layout
// (`visualBlocksRefreshRequested`), the fast-forward flash, the start-up's
// tour. The view connects them and owns the scrubber layout (visualBlocks).
//
// Threads: GUI thread only. Store queries run on the store's worker and
// probes and decoding on workers; results come back to the GUI thread.
// Superseded work is cancelled through CancelTokens; every coroutine checks
// that the controller still exists after each suspension.
class TimelineController : public QObject
{
    Q_OBJECT
public:
    // `output` null: the system's audio output.
    TimelineController(TimelineState *state, TimelineServices services,
                       std::unique_ptr<AudioOutput> output = {}, QObject *parent = nullptr);
    ~TimelineController() override;

    TimelineState *state() const { return m_state; }
    CompositionPlayer *player() const { return m_player.get(); }
    TranscriptPanelController *transcripts() const { return m_transcripts.get(); }

    // The loaded range around `anchor`: ±12 h, its end cut at `now`; never
    // reversed (a clock set back gives the 12 h up to `now`).
    static DateRange loadedRangeAround(const QDateTime &anchor, const QDateTime &now);
    // The selection, viewport and loaded range a new window starts with,
    // from "Quelt.LastSelectedTimestamp", "Quelt.LastViewportStart" and
    // "Quelt.LastViewportDuration" (defaults: now, now − 6 h, 21600 s; the
    // duration clamped to 300…21600), the range around the earlier of the
    // two dates.
    static void restoreViewport(TimelineState &state, const QDateTime &now);

    // -- Start-up and loading -----------------------------------------------
    void timelineOnAppear(bool hasSeenTimelineTour);
    void loadRecordings(bool force);
    void handleRecordingStopped();
    // Stops everything this window started (the view's clean-up).
    void cleanup();

    // -- Composition and player ---------------------------------------------
    void scheduleCompositionBuild();
    void installTimeObserver();
    void detachTimeObserver();
    // One tick of the player's clock (public for the view's tests).
    void handlePlayerTimeUpdate(int64_t ticks);
    void applyPlaybackTime(const QDateTime &date);
    void detectChunkBoundaryCrossing(const QDateTime &date);

    // -- Transport -------------------------------------------------------------
    void togglePlayPause();
    void seekToTime(const QDateTime &date, bool precise, bool recenter);
    void recenterViewport(const QDateTime &date);
    // Centres the viewport on the selection within the loaded range.
    void setViewport();
    void showToast(const QString &message);
    void applyAudioTrackMode(AudioTrackMode mode);
    bool handleScrubberDrag(double x, double width);

    // -- Loaded range and the selection ----------------------------------------
    void expandLoadedRange(const DateRange &range);
    bool ensureLoadedRangeContains(const QDateTime &date);
    void shiftLoadedRange(bool towardsLater);
    bool hasRecordingAtSelectedTime() const;
    bool isDataMissingAtSelectedTime() const;
    bool isAudioOnlyAtSelectedTime() const;
    double zoomLevel() const;
    // 16 at the shortest viewport, 3 at the longest, logarithmic between.
    static double zoomLevelFor(double viewportDuration);

    // -- Navigation --------------------------------------------------------------
    void jumpToPreviousRecording();
    void jumpToNextRecording();
    void navigateToDate(const QDateTime &date, bool precise);
    QCoro::Task<> jumpToLatestRecording();
    QCoro::Task<> jumpToDay(QDateTime date);

    // -- Transcription updates ---------------------------------------------------
    // "Quelt.TranscriptionUpdated" (received from the EventBus): marks the
    // recording as transcribed and, while the transcript panel shows it,
    // refreshes the panel through a 1.0 s throttle.
    void handleTranscriptionUpdated(const QVariantMap &userInfo);

    // -- Calendar and meetings ---------------------------------------------------
    void loadCalendarMetadata();
    QCoro::Task<> loadMeetingSessions();

    const QHash<QString, double> &durationCache() const { return m_durationCache; }

signals:
    // The view recomputes the scrubber layout (with its stored width).
    void visualBlocksRefreshRequested();
    // Playback jumped over a gap.
    void fastForwardFlashRequested();
    // A load and its repairs finished, or a build was handed to the player.
    void recordingsLoaded();
    void compositionReady();

private:
    // Puts `date` in the middle of the viewport, kept within the loaded range.
    void centerViewportOn(const QDateTime &date);
    QCoro::Task<> runLoad(CancelToken token);
    QCoro::Task<QList<RecordingSegment>> buildEffectiveRecordings(QList<RecordingSegment> rows,
                                                                  CancelToken token);
    QCoro::Task<> runCompositionBuild(CancelToken token);
    QCoro::Task<> runCalendarMetadata(CancelToken token);
    void applyLoadedRecordings(const QList<RecordingSegment> &rows);
    void handleRecordingsLoadError(const QString &description);
    void finishCompositionBuild(const CompositionBuilder::Result &result, const QList<VisualBlock> &blocks,
                                double scale);
    void handlePlaybackEnded();
    void jumpToRecording(const RecordingSegment *target, const QString &logText);

    QPointer<TimelineState> m_state;
    TimelineServices m_services;
    std::unique_ptr<CompositionPlayer> m_player;
    std::unique_ptr<TranscriptPanelController> m_transcripts;
    std::unique_ptr<Throttler> m_seekThrottler;
    std::unique_ptr<Throttler> m_transcriptRefreshThrottler;
    QHash<QString, double> m_durationCache;
    QDateTime m_lastLoadTime; // null: the distant past
    std::unique_ptr<ClockTimer> m_trailingLoad;
    CancelToken m_loadToken;
    CancelToken m_buildToken;
    CancelToken m_calendarToken;
    int m_timeObserver = 0;
    bool m_cleanedUp = false;
};

} // namespace quelton
