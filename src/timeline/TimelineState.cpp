#include "timeline/TimelineState.h"

namespace quelton {

TimelineState::TimelineState(QObject *parent) : QObject(parent) {}

const QList<RecordingSegment> &TimelineState::timelineRecordings() const
{
    return m_effectiveRecordings.isEmpty() ? m_recordings : m_effectiveRecordings;
}

void TimelineState::appendDebugText(const QString &line)
{
    m_debugText += line + QLatin1Char('\n');
    emit debugTextChanged();
}

void TimelineState::setLoadedRange(const DateRange &value)
{
    if (m_loadedRange == value) {
        return;
    }
    m_loadedRange = value;
    emit loadedRangeChanged();
}

void TimelineState::setViewportStartTime(const QDateTime &value)
{
    if (m_viewportStartTime == value) {
        return;
    }
    m_viewportStartTime = value;
    emit viewportStartTimeChanged();
}

void TimelineState::setViewportDuration(const double &value)
{
    if (m_viewportDuration == value) {
        return;
    }
    m_viewportDuration = value;
    emit viewportDurationChanged();
}

void TimelineState::setSelectedTimestamp(const QDateTime &value)
{
    if (m_selectedTimestamp == value) {
        return;
    }
    m_selectedTimestamp = value;
    emit selectedTimestampChanged();
}

void TimelineState::setSelectedBlockIndex(const int &value)
{
    if (m_selectedBlockIndex == value) {
        return;
    }
    m_selectedBlockIndex = value;
    emit selectedBlockIndexChanged();
}

void TimelineState::setTimelineWidth(const double &value)
{
    if (m_timelineWidth == value) {
        return;
    }
    m_timelineWidth = value;
    emit timelineWidthChanged();
}

void TimelineState::setTimelineScale(const double &value)
{
    if (m_timelineScale == value) {
        return;
    }
    m_timelineScale = value;
    emit timelineScaleChanged();
}

void TimelineState::setRecordings(const QList<RecordingSegment> &value)
{
    if (m_recordings == value) {
        return;
    }
    m_recordings = value;
    emit recordingsChanged();
}

void TimelineState::setEffectiveRecordings(const QList<RecordingSegment> &value)
{
    if (m_effectiveRecordings == value) {
        return;
    }
    m_effectiveRecordings = value;
    emit effectiveRecordingsChanged();
}

void TimelineState::setMissingFileRecordingIDs(const QSet<QString> &value)
{
    if (m_missingFileRecordingIDs == value) {
        return;
    }
    m_missingFileRecordingIDs = value;
    emit missingFileRecordingIDsChanged();
}

void TimelineState::setVisualBlocks(const QList<VisualBlock> &value)
{
    if (m_visualBlocks == value) {
        return;
    }
    m_visualBlocks = value;
    emit visualBlocksChanged();
}

void TimelineState::setCompositionBlocks(const QList<VisualBlock> &value)
{
    if (m_compositionBlocks == value) {
        return;
    }
    m_compositionBlocks = value;
    emit compositionBlocksChanged();
}

void TimelineState::setCompositionScale(const double &value)
{
    if (m_compositionScale == value) {
        return;
    }
    m_compositionScale = value;
    emit compositionScaleChanged();
}

void TimelineState::setRecordingIDsWithTranscripts(const QSet<QString> &value)
{
    if (m_recordingIDsWithTranscripts == value) {
        return;
    }
    m_recordingIDsWithTranscripts = value;
    emit recordingIDsWithTranscriptsChanged();
}

void TimelineState::setLoadState(const TimelineLoadState &value)
{
    if (m_loadState == value) {
        return;
    }
    m_loadState = value;
    emit loadStateChanged();
}

void TimelineState::setMeetingSessionsCache(const QList<MeetingSession> &value)
{
    if (m_meetingSessionsCache == value) {
        return;
    }
    m_meetingSessionsCache = value;
    emit meetingSessionsCacheChanged();
}

void TimelineState::setWindowEventsCache(const QList<WindowEvent> &value)
{
    if (m_windowEventsCache == value) {
        return;
    }
    m_windowEventsCache = value;
    emit windowEventsCacheChanged();
}

void TimelineState::setIsCalendarPresented(const bool &value)
{
    if (m_isCalendarPresented == value) {
        return;
    }
    m_isCalendarPresented = value;
    emit isCalendarPresentedChanged();
}

void TimelineState::setAvailableRecordingDates(const QSet<QDateTime> &value)
{
    if (m_availableRecordingDates == value) {
        return;
    }
    m_availableRecordingDates = value;
    emit availableRecordingDatesChanged();
}

void TimelineState::setFirstRecordingDate(const QDateTime &value)
{
    if (m_firstRecordingDate == value) {
        return;
    }
    m_firstRecordingDate = value;
    emit firstRecordingDateChanged();
}

void TimelineState::setIsPlaying(const bool &value)
{
    if (m_isPlaying == value) {
        return;
    }
    m_isPlaying = value;
    emit isPlayingChanged();
}

void TimelineState::setLastSeekTime(const QDateTime &value)
{
    if (m_lastSeekTime == value) {
        return;
    }
    m_lastSeekTime = value;
    emit lastSeekTimeChanged();
}

void TimelineState::setPlayerAspectRatio(const double &value)
{
    if (m_playerAspectRatio == value) {
        return;
    }
    m_playerAspectRatio = value;
    emit playerAspectRatioChanged();
}

void TimelineState::setAudioTrackMode(const AudioTrackMode &value)
{
    if (m_audioTrackMode == value) {
        return;
    }
    m_audioTrackMode = value;
    emit audioTrackModeChanged();
}

void TimelineState::setMicAudioTrackIDs(const QList<int32_t> &value)
{
    if (m_micAudioTrackIDs == value) {
        return;
    }
    m_micAudioTrackIDs = value;
    emit micAudioTrackIDsChanged();
}

void TimelineState::setSystemAudioTrackIDs(const QList<int32_t> &value)
{
    if (m_systemAudioTrackIDs == value) {
        return;
    }
    m_systemAudioTrackIDs = value;
    emit systemAudioTrackIDsChanged();
}

void TimelineState::setToastMessage(const QString &value)
{
    if (m_toastMessage == value) {
        return;
    }
    m_toastMessage = value;
    emit toastMessageChanged();
}

void TimelineState::setShowToast(const bool &value)
{
    if (m_showToast == value) {
        return;
    }
    m_showToast = value;
    emit showToastChanged();
}

void TimelineState::setShowSearchOCRHighlight(const bool &value)
{
    if (m_showSearchOCRHighlight == value) {
        return;
    }
    m_showSearchOCRHighlight = value;
    emit showSearchOCRHighlightChanged();
}

void TimelineState::setIsPanning(const bool &value)
{
    if (m_isPanning == value) {
        return;
    }
    m_isPanning = value;
    emit isPanningChanged();
}

void TimelineState::setIsDragging(const bool &value)
{
    if (m_isDragging == value) {
        return;
    }
    m_isDragging = value;
    emit isDraggingChanged();
}

void TimelineState::setLastDragX(const double &value)
{
    if (m_lastDragX == value) {
        return;
    }
    m_lastDragX = value;
    emit lastDragXChanged();
}

void TimelineState::setShowTranscriptPanel(const bool &value)
{
    if (m_showTranscriptPanel == value) {
        return;
    }
    m_showTranscriptPanel = value;
    emit showTranscriptPanelChanged();
}

void TimelineState::setTranscriptHighlightQuery(const QString &value)
{
    if (m_transcriptHighlightQuery == value) {
        return;
    }
    m_transcriptHighlightQuery = value;
    emit transcriptHighlightQueryChanged();
}

void TimelineState::setTranscriptLines(const QList<TranscriptLine> &value)
{
    if (m_transcriptLines == value) {
        return;
    }
    m_transcriptLines = value;
    emit transcriptLinesChanged();
}

void TimelineState::setTranscriptPlaceholder(const QString &value)
{
    if (m_transcriptPlaceholder == value) {
        return;
    }
    m_transcriptPlaceholder = value;
    emit transcriptPlaceholderChanged();
}

void TimelineState::setCurrentTranscriptRecordingID(const QString &value)
{
    if (m_currentTranscriptRecordingID == value) {
        return;
    }
    m_currentTranscriptRecordingID = value;
    emit currentTranscriptRecordingIDChanged();
}

void TimelineState::setCurrentTranscriptRecordingIDs(const QStringList &value)
{
    if (m_currentTranscriptRecordingIDs == value) {
        return;
    }
    m_currentTranscriptRecordingIDs = value;
    emit currentTranscriptRecordingIDsChanged();
}

void TimelineState::setTranscriptTitle(const QString &value)
{
    if (m_transcriptTitle == value) {
        return;
    }
    m_transcriptTitle = value;
    emit transcriptTitleChanged();
}

void TimelineState::setTimelineDidStart(const bool &value)
{
    if (m_timelineDidStart == value) {
        return;
    }
    m_timelineDidStart = value;
    emit timelineDidStartChanged();
}

void TimelineState::setShowTimelineTour(const bool &value)
{
    if (m_showTimelineTour == value) {
        return;
    }
    m_showTimelineTour = value;
    emit showTimelineTourChanged();
}

void TimelineState::setDebugText(const QString &value)
{
    if (m_debugText == value) {
        return;
    }
    m_debugText = value;
    emit debugTextChanged();
}

} // namespace quelton
