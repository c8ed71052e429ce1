#pragma once

#include "store/MeetingSession.h"
#include "store/RecordingSegment.h"
#include "store/WindowEvent.h"
#include "timeline/TimelineTypes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace quelton {

// The state of one timeline window, shared by its view (drawing, input,
// layout) and its data and playback side: what the window shows and plays.
// A new instance for every opening of the window. Each property notifies
// when its value changes (an assignment of the same value is silent).
//
// Threads: GUI thread only.
class TimelineState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DateRange loadedRange READ loadedRange WRITE setLoadedRange NOTIFY loadedRangeChanged)
    Q_PROPERTY(QDateTime viewportStartTime READ viewportStartTime WRITE setViewportStartTime NOTIFY
                   viewportStartTimeChanged)
    Q_PROPERTY(double viewportDuration READ viewportDuration WRITE setViewportDuration NOTIFY
                   viewportDurationChanged)
    Q_PROPERTY(QDateTime selectedTimestamp READ selectedTimestamp WRITE setSelectedTimestamp NOTIFY
                   selectedTimestampChanged)
    Q_PROPERTY(int selectedBlockIndex READ selectedBlockIndex WRITE setSelectedBlockIndex NOTIFY
                   selectedBlockIndexChanged)
    Q_PROPERTY(double timelineWidth READ timelineWidth WRITE setTimelineWidth NOTIFY timelineWidthChanged)
    Q_PROPERTY(double timelineScale READ timelineScale WRITE setTimelineScale NOTIFY timelineScaleChanged)
    Q_PROPERTY(
        QList<RecordingSegment> recordings READ recordings WRITE setRecordings NOTIFY recordingsChanged)
    Q_PROPERTY(QList<RecordingSegment> effectiveRecordings READ effectiveRecordings WRITE
                   setEffectiveRecordings NOTIFY effectiveRecordingsChanged)
    Q_PROPERTY(QSet<QString> missingFileRecordingIDs READ missingFileRecordingIDs WRITE
                   setMissingFileRecordingIDs NOTIFY missingFileRecordingIDsChanged)
    Q_PROPERTY(
        QList<VisualBlock> visualBlocks READ visualBlocks WRITE setVisualBlocks NOTIFY visualBlocksChanged)
    Q_PROPERTY(QList<VisualBlock> compositionBlocks READ compositionBlocks WRITE setCompositionBlocks NOTIFY
                   compositionBlocksChanged)
    Q_PROPERTY(double compositionScale READ compositionScale WRITE setCompositionScale NOTIFY
                   compositionScaleChanged)
    Q_PROPERTY(QSet<QString> recordingIDsWithTranscripts READ recordingIDsWithTranscripts WRITE
                   setRecordingIDsWithTranscripts NOTIFY recordingIDsWithTranscriptsChanged)
    Q_PROPERTY(TimelineLoadState loadState READ loadState WRITE setLoadState NOTIFY loadStateChanged)
    Q_PROPERTY(QList<MeetingSession> meetingSessionsCache READ meetingSessionsCache WRITE
                   setMeetingSessionsCache NOTIFY meetingSessionsCacheChanged)
    Q_PROPERTY(QList<WindowEvent> windowEventsCache READ windowEventsCache WRITE setWindowEventsCache NOTIFY
                   windowEventsCacheChanged)
    Q_PROPERTY(bool isCalendarPresented READ isCalendarPresented WRITE setIsCalendarPresented NOTIFY
                   isCalendarPresentedChanged)
    Q_PROPERTY(QSet<QDateTime> availableRecordingDates READ availableRecordingDates WRITE
                   setAvailableRecordingDates NOTIFY availableRecordingDatesChanged)
    Q_PROPERTY(QDateTime firstRecordingDate READ firstRecordingDate WRITE setFirstRecordingDate NOTIFY
                   firstRecordingDateChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setIsPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(QDateTime lastSeekTime READ lastSeekTime WRITE setLastSeekTime NOTIFY lastSeekTimeChanged)
    Q_PROPERTY(double playerAspectRatio READ playerAspectRatio WRITE setPlayerAspectRatio NOTIFY
                   playerAspectRatioChanged)
    Q_PROPERTY(AudioTrackMode audioTrackMode READ audioTrackMode WRITE setAudioTrackMode NOTIFY
                   audioTrackModeChanged)
    Q_PROPERTY(QList<int32_t> micAudioTrackIDs READ micAudioTrackIDs WRITE setMicAudioTrackIDs NOTIFY
                   micAudioTrackIDsChanged)
    Q_PROPERTY(QList<int32_t> systemAudioTrackIDs READ systemAudioTrackIDs WRITE setSystemAudioTrackIDs NOTIFY
                   systemAudioTrackIDsChanged)
    Q_PROPERTY(QString toastMessage READ toastMessage WRITE setToastMessage NOTIFY toastMessageChanged)
    Q_PROPERTY(bool showToast READ showToast WRITE setShowToast NOTIFY showToastChanged)
    Q_PROPERTY(bool showSearchOCRHighlight READ showSearchOCRHighlight WRITE setShowSearchOCRHighlight NOTIFY
                   showSearchOCRHighlightChanged)
    Q_PROPERTY(bool isPanning READ isPanning WRITE setIsPanning NOTIFY isPanningChanged)
    Q_PROPERTY(bool isDragging READ isDragging WRITE setIsDragging NOTIFY isDraggingChanged)
    Q_PROPERTY(double lastDragX READ lastDragX WRITE setLastDragX NOTIFY lastDragXChanged)
    Q_PROPERTY(bool showTranscriptPanel READ showTranscriptPanel WRITE setShowTranscriptPanel NOTIFY
                   showTranscriptPanelChanged)
    Q_PROPERTY(QString transcriptHighlightQuery READ transcriptHighlightQuery WRITE
                   setTranscriptHighlightQuery NOTIFY transcriptHighlightQueryChanged)
    Q_PROPERTY(QList<TranscriptLine> transcriptLines READ transcriptLines WRITE setTranscriptLines NOTIFY
                   transcriptLinesChanged)
    Q_PROPERTY(QString transcriptPlaceholder READ transcriptPlaceholder WRITE setTranscriptPlaceholder NOTIFY
                   transcriptPlaceholderChanged)
    Q_PROPERTY(QString currentTranscriptRecordingID READ currentTranscriptRecordingID WRITE
                   setCurrentTranscriptRecordingID NOTIFY currentTranscriptRecordingIDChanged)
    Q_PROPERTY(QStringList currentTranscriptRecordingIDs READ currentTranscriptRecordingIDs WRITE
                   setCurrentTranscriptRecordingIDs NOTIFY currentTranscriptRecordingIDsChanged)
    Q_PROPERTY(
        QString transcriptTitle READ transcriptTitle WRITE setTranscriptTitle NOTIFY transcriptTitleChanged)
    Q_PROPERTY(
        bool timelineDidStart READ timelineDidStart WRITE setTimelineDidStart NOTIFY timelineDidStartChanged)
    Q_PROPERTY(
        bool showTimelineTour READ showTimelineTour WRITE setShowTimelineTour NOTIFY showTimelineTourChanged)
    Q_PROPERTY(QString debugText READ debugText WRITE setDebugText NOTIFY debugTextChanged)
public:
    static constexpr double kMinViewportDuration = 300;
    static constexpr double kMaxViewportDuration = 21600;

    explicit TimelineState(QObject *parent = nullptr);

    // The rows the timeline works on: the repaired rows, or the rows as read
    // while the repaired list is empty (audio rows included).
    const QList<RecordingSegment> &timelineRecordings() const;
    // The view's own diagnostic text: appends one line.
    void appendDebugText(const QString &line);

    // -- Viewport and selection
    // The closed range whose recordings are loaded.
    const DateRange &loadedRange() const { return m_loadedRange; }
    void setLoadedRange(const DateRange &value);
    // Left edge of the scrubber.
    const QDateTime &viewportStartTime() const { return m_viewportStartTime; }
    void setViewportStartTime(const QDateTime &value);
    // Seconds the scrubber shows.
    const double &viewportDuration() const { return m_viewportDuration; }
    void setViewportDuration(const double &value);
    // The playhead.
    const QDateTime &selectedTimestamp() const { return m_selectedTimestamp; }
    void setSelectedTimestamp(const QDateTime &value);
    // Index in visualBlocks of the block last hit by a drag.
    const int &selectedBlockIndex() const { return m_selectedBlockIndex; }
    void setSelectedBlockIndex(const int &value);
    // The scrubber's reported width in points.
    const double &timelineWidth() const { return m_timelineWidth; }
    void setTimelineWidth(const double &value);
    // Scrubber points per second.
    const double &timelineScale() const { return m_timelineScale; }
    void setTimelineScale(const double &value);

    // -- Loaded data and layout
    // The rows exactly as read.
    const QList<RecordingSegment> &recordings() const { return m_recordings; }
    void setRecordings(const QList<RecordingSegment> &value);
    // The rows after the repairs.
    const QList<RecordingSegment> &effectiveRecordings() const { return m_effectiveRecordings; }
    void setEffectiveRecordings(const QList<RecordingSegment> &value);
    // Rows whose chunk file is missing.
    const QSet<QString> &missingFileRecordingIDs() const { return m_missingFileRecordingIDs; }
    void setMissingFileRecordingIDs(const QSet<QString> &value);
    // The scrubber layout.
    const QList<VisualBlock> &visualBlocks() const { return m_visualBlocks; }
    void setVisualBlocks(const QList<VisualBlock> &value);
    // Blocks of the composition axis.
    const QList<VisualBlock> &compositionBlocks() const { return m_compositionBlocks; }
    void setCompositionBlocks(const QList<VisualBlock> &value);
    // Composition units per second.
    const double &compositionScale() const { return m_compositionScale; }
    void setCompositionScale(const double &value);
    // Recordings that have transcript rows.
    const QSet<QString> &recordingIDsWithTranscripts() const { return m_recordingIDsWithTranscripts; }
    void setRecordingIDsWithTranscripts(const QSet<QString> &value);
    // Progress of loading and building.
    const TimelineLoadState &loadState() const { return m_loadState; }
    void setLoadState(const TimelineLoadState &value);
    // Meetings overlapping the loaded range.
    const QList<MeetingSession> &meetingSessionsCache() const { return m_meetingSessionsCache; }
    void setMeetingSessionsCache(const QList<MeetingSession> &value);
    // Window focus around the viewport.
    const QList<WindowEvent> &windowEventsCache() const { return m_windowEventsCache; }
    void setWindowEventsCache(const QList<WindowEvent> &value);
    // The calendar overlay is shown.
    const bool &isCalendarPresented() const { return m_isCalendarPresented; }
    void setIsCalendarPresented(const bool &value);
    // Local day starts that have recordings.
    const QSet<QDateTime> &availableRecordingDates() const { return m_availableRecordingDates; }
    void setAvailableRecordingDates(const QSet<QDateTime> &value);
    // Earliest recording start; null when none.
    const QDateTime &firstRecordingDate() const { return m_firstRecordingDate; }
    void setFirstRecordingDate(const QDateTime &value);

    // -- Playback
    // The view's play state.
    const bool &isPlaying() const { return m_isPlaying; }
    void setIsPlaying(const bool &value);
    // When the last seek reached the player stage.
    const QDateTime &lastSeekTime() const { return m_lastSeekTime; }
    void setLastSeekTime(const QDateTime &value);
    // Width / height of the video; 0 while unknown.
    const double &playerAspectRatio() const { return m_playerAspectRatio; }
    void setPlayerAspectRatio(const double &value);
    // Which audio plays.
    const AudioTrackMode &audioTrackMode() const { return m_audioTrackMode; }
    void setAudioTrackMode(const AudioTrackMode &value);
    // Composition tracks of microphone audio.
    const QList<int32_t> &micAudioTrackIDs() const { return m_micAudioTrackIDs; }
    void setMicAudioTrackIDs(const QList<int32_t> &value);
    // Composition tracks of system audio.
    const QList<int32_t> &systemAudioTrackIDs() const { return m_systemAudioTrackIDs; }
    void setSystemAudioTrackIDs(const QList<int32_t> &value);
    // The toast text.
    const QString &toastMessage() const { return m_toastMessage; }
    void setToastMessage(const QString &value);
    // The toast is visible.
    const bool &showToast() const { return m_showToast; }
    void setShowToast(const bool &value);
    // Search highlight boxes over the video.
    const bool &showSearchOCRHighlight() const { return m_showSearchOCRHighlight; }
    void setShowSearchOCRHighlight(const bool &value);
    // A pan gesture is in progress.
    const bool &isPanning() const { return m_isPanning; }
    void setIsPanning(const bool &value);
    // A scrubber drag is in progress.
    const bool &isDragging() const { return m_isDragging; }
    void setIsDragging(const bool &value);
    // The previous drag position.
    const double &lastDragX() const { return m_lastDragX; }
    void setLastDragX(const double &value);

    // -- Transcript panel
    // The transcript panel is shown.
    const bool &showTranscriptPanel() const { return m_showTranscriptPanel; }
    void setShowTranscriptPanel(const bool &value);
    // Words the panel marks; empty for none.
    const QString &transcriptHighlightQuery() const { return m_transcriptHighlightQuery; }
    void setTranscriptHighlightQuery(const QString &value);
    // The panel's lines.
    const QList<TranscriptLine> &transcriptLines() const { return m_transcriptLines; }
    void setTranscriptLines(const QList<TranscriptLine> &value);
    // Shown when there are no lines.
    const QString &transcriptPlaceholder() const { return m_transcriptPlaceholder; }
    void setTranscriptPlaceholder(const QString &value);
    // The panel's recording in single mode; empty otherwise.
    const QString &currentTranscriptRecordingID() const { return m_currentTranscriptRecordingID; }
    void setCurrentTranscriptRecordingID(const QString &value);
    // The panel's recordings in multi mode.
    const QStringList &currentTranscriptRecordingIDs() const { return m_currentTranscriptRecordingIDs; }
    void setCurrentTranscriptRecordingIDs(const QStringList &value);
    // The panel's title.
    const QString &transcriptTitle() const { return m_transcriptTitle; }
    void setTranscriptTitle(const QString &value);

    // -- Start-up and diagnostics
    // The start-up has run.
    const bool &timelineDidStart() const { return m_timelineDidStart; }
    void setTimelineDidStart(const bool &value);
    // The first-run tour is shown.
    const bool &showTimelineTour() const { return m_showTimelineTour; }
    void setShowTimelineTour(const bool &value);
    // The debug overlay's text (the view's own log).
    const QString &debugText() const { return m_debugText; }
    void setDebugText(const QString &value);

signals:
    void loadedRangeChanged();
    void viewportStartTimeChanged();
    void viewportDurationChanged();
    void selectedTimestampChanged();
    void selectedBlockIndexChanged();
    void timelineWidthChanged();
    void timelineScaleChanged();
    void recordingsChanged();
    void effectiveRecordingsChanged();
    void missingFileRecordingIDsChanged();
    void visualBlocksChanged();
    void compositionBlocksChanged();
    void compositionScaleChanged();
    void recordingIDsWithTranscriptsChanged();
    void loadStateChanged();
    void meetingSessionsCacheChanged();
    void windowEventsCacheChanged();
    void isCalendarPresentedChanged();
    void availableRecordingDatesChanged();
    void firstRecordingDateChanged();
    void isPlayingChanged();
    void lastSeekTimeChanged();
    void playerAspectRatioChanged();
    void audioTrackModeChanged();
    void micAudioTrackIDsChanged();
    void systemAudioTrackIDsChanged();
    void toastMessageChanged();
    void showToastChanged();
    void showSearchOCRHighlightChanged();
    void isPanningChanged();
    void isDraggingChanged();
    void lastDragXChanged();
    void showTranscriptPanelChanged();
    void transcriptHighlightQueryChanged();
    void transcriptLinesChanged();
    void transcriptPlaceholderChanged();
    void currentTranscriptRecordingIDChanged();
    void currentTranscriptRecordingIDsChanged();
    void transcriptTitleChanged();
    void timelineDidStartChanged();
    void showTimelineTourChanged();
    void debugTextChanged();

private:
    // Viewport and selection
    DateRange m_loadedRange;
    QDateTime m_viewportStartTime;
    double m_viewportDuration{21600};
    QDateTime m_selectedTimestamp;
    int m_selectedBlockIndex{-1};
    double m_timelineWidth{0};
    double m_timelineScale{1.0};
    // Loaded data and layout
    QList<RecordingSegment> m_recordings;
    QList<RecordingSegment> m_effectiveRecordings;
    QSet<QString> m_missingFileRecordingIDs;
    QList<VisualBlock> m_visualBlocks;
    QList<VisualBlock> m_compositionBlocks;
    double m_compositionScale{1.0};
    QSet<QString> m_recordingIDsWithTranscripts;
    TimelineLoadState m_loadState{TimelineLoadState::loadingData};
    QList<MeetingSession> m_meetingSessionsCache;
    QList<WindowEvent> m_windowEventsCache;
    bool m_isCalendarPresented{false};
    QSet<QDateTime> m_availableRecordingDates;
    QDateTime m_firstRecordingDate;
    // Playback
    bool m_isPlaying{false};
    QDateTime m_lastSeekTime;
    double m_playerAspectRatio{0};
    AudioTrackMode m_audioTrackMode{AudioTrackMode::both};
    QList<int32_t> m_micAudioTrackIDs;
    QList<int32_t> m_systemAudioTrackIDs;
    QString m_toastMessage;
    bool m_showToast{false};
    bool m_showSearchOCRHighlight{false};
    bool m_isPanning{false};
    bool m_isDragging{false};
    double m_lastDragX{0};
    // Transcript panel
    bool m_showTranscriptPanel{false};
    QString m_transcriptHighlightQuery;
    QList<TranscriptLine> m_transcriptLines;
    QString m_transcriptPlaceholder{QStringLiteral("Transcription pending...")};
    QString m_currentTranscriptRecordingID;
    QStringList m_currentTranscriptRecordingIDs;
    QString m_transcriptTitle;
    // Start-up and diagnostics
    bool m_timelineDidStart{false};
    bool m_showTimelineTour{false};
    QString m_debugText;
};

} // namespace quelton
