#pragma once

#include "timeline/SearchController.h"
#include "timeline/TimelineTypes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace quelton {

class CalendarModel;
class CalendarOverlayView;
class HoverFrameSource;
class RecordingManager;
class ScrubberView;
class SearchOverlayView;
class SearchThumbnailLoader;
class TimelineController;
class TimelineState;
class TimelineTourModel;
class TimelineTourView;
class TimelineViewModel;
class TranscriptPanelModel;
class TranscriptPanelView;
class VideoSurfaceWidget;

// The timeline window's one view: the video with its placard and the screen
// text outlined over it, the controls (audio tracks, transcript, search,
// calendar, the date, Latest), the scrubber with its hover preview, and the
// panels over them (search and Ask AI, transcript, calendar, first-run
// tour). A new view for every opening of the window; it keeps the
// timeline's state and hands the work to the timeline's controllers.
class OverlayTimelineView : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        RecordingManager *recordingEngine = nullptr;
        EmbeddingService *embeddingService = nullptr;
        ModelService *modelService = nullptr;
        AskAIManager *askAIManager = nullptr;
        bool searchOnlyMode = false;
        bool openSearchPanel = false;
        std::function<void()> onTimelineWillStart;
        std::function<void()> onClose;
        std::function<void()> onOpenSettings;
    };

    explicit OverlayTimelineView(Services services, QWidget *parent = nullptr);
    ~OverlayTimelineView() override;

    TimelineState *state() const { return m_state; }
    TimelineViewModel *model() const { return m_model; }
    TimelineController *controller() const { return m_controller.get(); }
    SearchController *search() const { return m_search; }
    // The Escape chain: true when the key was used here (the window closes otherwise).
    bool handleEscape();
    void showSearchPanel();
    // Releases the player and saves the viewport (the window is closing).
    void cleanup();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class VideoArea;
    void buildControls();
    void layoutOverlays();
    void refreshControls();
    void refreshPanels();
    void startTimeline();
    void toggleTranscriptPanel();
    void toggleCalendar();
    void flashFastForwardIcon();
    void followSelection();
    QCoro::Task<void> loadScreenText(QString recordingID);
    QCoro::Task<void> loadWindowEvents(bool force);

    Services m_services;
    TimelineState *m_state;
    std::unique_ptr<TimelineController> m_controller;
    std::unique_ptr<HoverFrameSource> m_hoverFrames;
    TimelineViewModel *m_model;
    SearchController *m_search;
    std::unique_ptr<SearchThumbnailLoader> m_thumbnails;
    VideoArea *m_video;
    QLabel *m_status;
    QButtonGroup *m_audioTracks;
    QPushButton *m_transcriptButton;
    QPushButton *m_searchButton;
    QPushButton *m_calendarButton;
    QPushButton *m_dateLabel;
    QLabel *m_fastForward;
    ScrubberView *m_scrubber;
    QLabel *m_hoverPreview;
    QLabel *m_toast;
    SearchOverlayView *m_searchOverlay;
    TranscriptPanelModel *m_transcriptModel;
    TranscriptPanelView *m_transcriptPanel;
    QPointer<CalendarOverlayView> m_calendar;
    TimelineTourModel *m_tourModel;
    TimelineTourView *m_tour;
    QString m_screenTextRecordingID;
    DateRange m_windowEventsRange;  // what windowEventsCache holds; null before the first load
    quint64 m_windowEventsLoad = 0; // the newest load; older results are dropped
    bool m_cleanedUp = false;
};

} // namespace quelton
