#include "timeline/OverlayTimelineView.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/media/CompositionPlayer.h"
#include "recording/RecordingManager.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/RecordingSettings.h"
#include "timeline/HoverFrameSource.h"
#include "timeline/ScrubberView.h"
#include "timeline/SearchThumbnailLoader.h"
#include "timeline/SegmentFileResolver.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineDateFormat.h"
#include "timeline/TimelineDebugPanel.h"
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/TranscriptPanelController.h"
#include "timeline/VideoSurfaceWidget.h"
#include "timeline/panels/CalendarModel.h"
#include "timeline/panels/CalendarOverlayView.h"
#include "timeline/panels/SearchOverlayView.h"
#include "timeline/panels/SearchPanelView.h"
#include "timeline/panels/TimelineTourModel.h"
#include "timeline/panels/TimelineTourView.h"
#include "timeline/panels/TranscriptPanelModel.h"
#include "timeline/panels/TranscriptPanelView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoro/QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace quelton {

namespace {

const QString ButtonStyle = QStringLiteral(
    "QPushButton { color: white; background: rgba(255,255,255,26); border: none; border-radius: 12px; "
    "padding: 6px "
    "12px; font-size: 11px; font-weight: bold; } QPushButton:checked { background: #0a84ff; }");

QPushButton *controlButton(const QString &text, const QString &name, QWidget *parent, bool checkable = false)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(checkable);
    button->setStyleSheet(ButtonStyle);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QCoro::Task<QImage> awaitFrame(QFuture<QImage> frame)
{
    co_return co_await frame;
}

} // namespace

// The video with its placard, the screen-text boxes drawn over it and the
// debug panel. A click plays or pauses, a double click shows or hides the
// debug panel.
class OverlayTimelineView::VideoArea : public QWidget
{
public:
    VideoArea(OverlayTimelineView *owner, QWidget *parent) : QWidget(parent), m_owner(owner)
    {
        m_surface = new VideoSurfaceWidget(this);
        m_surface->setObjectName(QStringLiteral("videoSurface"));
        m_layer = new Layer(owner, this);
        m_layer->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_debug = new TimelineDebugPanel(owner->model(), this);
        m_debug->hide();
        // A click waits for the double-click interval: the first click of a
        // double click must not start playback.
        m_click.setSingleShot(true);
        m_click.setInterval(QApplication::doubleClickInterval());
        QObject::connect(&m_click, &QTimer::timeout, this, [this] {
            if (m_owner->controller())
                m_owner->controller()->togglePlayPause();
        });
    }
    VideoSurfaceWidget *surface() const { return m_surface; }
    TimelineDebugPanel *debugPanel() const { return m_debug; }
    void refresh()
    {
        m_layer->update();
        const bool debug = m_owner->model()->showDebug();
        m_debug->setVisible(debug);
        if (debug) {
            TimelineController *controller = m_owner->controller();
            const CompositionPlayer *player = controller ? controller->player() : nullptr;
            const int status = player && player->composition() ? int(player->status()) : -99;
            m_debug->refresh(status, controller && controller->hasRecordingAtSelectedTime());
            placeDebugPanel();
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_surface->setGeometry(rect());
        m_layer->setGeometry(rect());
        placeDebugPanel();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && !m_doubleClicked)
            m_click.start();
        m_doubleClicked = false;
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_click.stop();
        m_doubleClicked = true; // its release is not a click
        m_owner->model()->setShowDebug(!m_owner->model()->showDebug());
    }

private:
    class Layer : public QWidget
    {
    public:
        Layer(OverlayTimelineView *owner, QWidget *parent) : QWidget(parent), m_owner(owner) {}

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            TimelineController *controller = m_owner->controller();
            QString placard;
            if (controller && controller->isDataMissingAtSelectedTime())
                placard = QStringLiteral("DATA NOT FOUND");
            else if (controller && !controller->hasRecordingAtSelectedTime())
                placard = QStringLiteral("NO CONTENT");
            else if (controller && controller->isAudioOnlyAtSelectedTime())
                placard = QStringLiteral("AUDIO ONLY");
            if (!placard.isEmpty()) {
                QFont font = painter.font();
                font.setPixelSize(22);
                font.setBold(true);
                painter.setFont(font);
                painter.setPen(QColor(255, 255, 255, 128));
                painter.drawText(rect(), Qt::AlignCenter, placard);
            }
            // The outlines follow the screen-text rows, placard or not (a
            // missing chunk keeps its rows).
            const QList<OCRBox> boxes =
                m_owner->model()->overlayBoxes(m_owner->search()->searchOCRHighlightQuery());
            if (boxes.isEmpty())
                return;
            const double aspect = m_owner->state()->playerAspectRatio() > 0
                                      ? m_owner->state()->playerAspectRatio()
                                      : 16.0 / 9.0;
            QSizeF frame(width(), width() / aspect);
            if (frame.height() > height())
                frame = QSizeF(height() * aspect, height());
            const QPointF origin((width() - frame.width()) / 2, (height() - frame.height()) / 2);
            const bool debug = m_owner->model()->showOCRDebugOverlay();
            painter.setPen(QPen(QColor(0x30, 0xd1, 0x58, debug ? 230 : 255), debug ? 2 : 4));
            for (const OCRBox &box : boxes) {
                const QRectF rect = box.rectIn(frame).translated(origin);
                if (debug)
                    painter.drawRect(rect);
                else
                    painter.drawRoundedRect(rect, 6, 6);
            }
        }

    private:
        OverlayTimelineView *m_owner;
    };

    // Vertically centred over the video, the full width less a margin.
    void placeDebugPanel()
    {
        const int height = m_debug->preferredHeight() + 2;
        m_debug->setGeometry(16, (this->height() - height) / 2, width() - 32, height);
        m_debug->raise();
    }

    OverlayTimelineView *m_owner;
    VideoSurfaceWidget *m_surface;
    Layer *m_layer;
    TimelineDebugPanel *m_debug;
    QTimer m_click;
    bool m_doubleClicked = false;
};

OverlayTimelineView::OverlayTimelineView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_state(new TimelineState(this))
{
    setObjectName(QStringLiteral("overlayTimelineView"));
    setFocusPolicy(Qt::StrongFocus);
    DatabaseManager *database =
        m_services.recordingEngine ? m_services.recordingEngine->databaseManager() : nullptr;
    TimelineServices timelineServices;
    timelineServices.database = database;
    RecordingManager *engine = m_services.recordingEngine;
    timelineServices.echoThreshold = [engine = QPointer<RecordingManager>(engine)] {
        return engine ? engine->settings().transcriptEchoThreshold : 0.4;
    };
    m_controller = std::make_unique<TimelineController>(m_state, timelineServices);
    m_model = new TimelineViewModel(m_state, m_controller.get(), this);
    QScreen *screen = QGuiApplication::primaryScreen();
    m_model->restoreViewport(Clock::current().now(), screen ? screen->availableGeometry().width() : 1210);
    m_hoverFrames = std::make_unique<HoverFrameSource>();
    m_model->setFrameMaker([source = m_hoverFrames.get()](RecordingSegment segment, QDateTime date) {
        return awaitFrame(source->frameAt(segment, date));
    });

    m_search = new SearchController(
        {m_services.embeddingService, m_services.modelService, m_services.askAIManager, m_controller.get()},
        this);
    m_search->setSearchOnlyMode(m_services.searchOnlyMode);
    m_search->setOnTimelineWillStart(m_services.onTimelineWillStart);
    m_search->setOnTimelineStart([this] { startTimeline(); });
    m_thumbnails = std::make_unique<SearchThumbnailLoader>(database);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 40);
    layout->setSpacing(12);
    m_video = new VideoArea(this, this);
    m_video->surface()->setPlayer(m_controller->player());
    layout->addWidget(m_video, 1);
    buildControls();
    m_scrubber = new ScrubberView(m_model, this);
    auto *scrubberRow = new QHBoxLayout;
    scrubberRow->setContentsMargins(int(TimelineViewModel::kHorizontalInset), 0,
                                    int(TimelineViewModel::kHorizontalInset), 0);
    scrubberRow->addWidget(m_scrubber);
    layout->addLayout(scrubberRow);

    // Panels over the view.
    m_hoverPreview = new QLabel(this);
    m_hoverPreview->setObjectName(QStringLiteral("hoverPreview"));
    m_hoverPreview->setFixedSize(400, 224);
    m_hoverPreview->setAlignment(Qt::AlignCenter);
    m_hoverPreview->setStyleSheet(QStringLiteral("background: rgba(0,0,0,153); border: 2px solid white; "
                                                 "border-radius: 8px; color: white;"));
    m_hoverPreview->hide();
    m_toast = new QLabel(this);
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setStyleSheet(QStringLiteral("background: rgba(0,0,0,191); color: white; border-radius: 10px; "
                                          "padding: 8px 14px;"));
    m_toast->hide();
    m_transcriptModel = new TranscriptPanelModel(this);
    m_transcriptModel->restoreGeometry();
    m_transcriptPanel = new TranscriptPanelView(m_transcriptModel, this);
    m_transcriptPanel->hide();
    m_searchOverlay = new SearchOverlayView(m_search, m_thumbnails->loader(), this);
    m_searchOverlay->hide();
    m_tourModel = new TimelineTourModel(this);
    m_tour = new TimelineTourView(m_tourModel, this);
    m_tour->hide();

    connect(m_controller.get(), &TimelineController::visualBlocksRefreshRequested, m_model,
            [this] { m_model->refreshVisualBlocks(); });
    connect(m_controller.get(), &TimelineController::fastForwardFlashRequested, this,
            &OverlayTimelineView::flashFastForwardIcon);
    connect(m_model, &TimelineViewModel::hoverChanged, this, &OverlayTimelineView::refreshPanels);
    connect(m_model, &TimelineViewModel::panelsChanged, this, &OverlayTimelineView::refreshPanels);
    connect(m_model, &TimelineViewModel::overlayChanged, m_video, [this] { m_video->refresh(); });
    connect(m_model, &TimelineViewModel::layoutChanged, m_video, [this] { m_video->refresh(); });
    connect(m_state, &TimelineState::debugTextChanged, m_video, [this] { m_video->refresh(); });
    connect(m_search, &SearchController::highlightChanged, m_video, [this] { m_video->refresh(); });
    for (auto signal : {&TimelineState::selectedTimestampChanged, &TimelineState::loadStateChanged,
                        &TimelineState::recordingsChanged, &TimelineState::visualBlocksChanged,
                        &TimelineState::audioTrackModeChanged, &TimelineState::showTranscriptPanelChanged,
                        &TimelineState::isCalendarPresentedChanged, &TimelineState::isPlayingChanged,
                        &TimelineState::showToastChanged, &TimelineState::showTimelineTourChanged,
                        &TimelineState::showSearchOCRHighlightChanged})
        connect(m_state, signal, this, &OverlayTimelineView::refreshControls);
    connect(m_state, &TimelineState::selectedTimestampChanged, this, [this] {
        m_transcriptModel->setCurrentTime(m_state->selectedTimestamp());
        m_video->refresh();
        followSelection();
    });
    for (auto signal : {&TimelineState::recordingsChanged, &TimelineState::effectiveRecordingsChanged})
        connect(m_state, signal, this, &OverlayTimelineView::followSelection);
    for (auto signal : {&TimelineState::viewportStartTimeChanged, &TimelineState::viewportDurationChanged})
        connect(m_state, signal, this, [this] { loadWindowEvents(false); });
    connect(m_state, &TimelineState::transcriptLinesChanged, this,
            [this] { m_transcriptModel->setLines(m_state->transcriptLines()); });
    connect(m_state, &TimelineState::transcriptTitleChanged, this,
            [this] { m_transcriptModel->setTitle(m_state->transcriptTitle()); });
    connect(m_state, &TimelineState::transcriptPlaceholderChanged, this,
            [this] { m_transcriptModel->setPlaceholder(m_state->transcriptPlaceholder()); });
    connect(m_state, &TimelineState::transcriptHighlightQueryChanged, this,
            [this] { m_transcriptModel->setHighlightQuery(m_state->transcriptHighlightQuery()); });
    m_transcriptModel->setPlaceholder(m_state->transcriptPlaceholder());
    m_transcriptModel->setLatencyShift(engine ? engine->settings().transcriptLatency : 2.0);
    connect(m_transcriptPanel, &TranscriptPanelView::closeRequested, this,
            [this] { m_state->setShowTranscriptPanel(false); });
    connect(m_transcriptPanel, &TranscriptPanelView::wordTapped, this, [this](const QDateTime &start) {
        debugLog(QStringLiteral("🎯 Word click -> seek to ") + describeDate(start));
        m_controller->seekToTime(start, true, true);
    });
    connect(m_searchOverlay, &SearchOverlayView::closeRequested, this, [this] {
        if (m_search->searchOnlyMode() && m_services.onClose)
            m_services.onClose();
        else
            m_model->setShowSearchPanel(false);
    });
    connect(m_searchOverlay, &SearchOverlayView::openSettingsRequested, this, [this] {
        if (m_services.onOpenSettings)
            m_services.onOpenSettings();
    });
    connect(m_tourModel, &TimelineTourModel::finished, this, [this] {
        m_state->setShowTimelineTour(false);
        Preferences::instance().setValue(QStringLiteral("hasSeenTimelineTour"), true);
    });
    connect(&EventBus::instance(), &EventBus::posted, this,
            [this](const QString &name, const QVariantMap &info) {
                if (name == events::RequestOpenSearchPanel)
                    showSearchPanel();
                if (name == events::TranscriptionUpdated) {
                    const QString id = info.value(QStringLiteral("recordingID")).toString();
                    if (!id.isEmpty() && !m_state->recordingIDsWithTranscripts().contains(id)) {
                        QSet<QString> ids = m_state->recordingIDsWithTranscripts();
                        ids.insert(id);
                        m_state->setRecordingIDsWithTranscripts(ids);
                        m_model->refreshVisualBlocks();
                    }
                }
            });
    if (m_services.openSearchPanel || m_services.searchOnlyMode)
        m_model->setShowSearchPanel(true);
    // The search-only window shows the search panel alone until a hit is opened.
    for (QWidget *part : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (part != m_searchOverlay && m_services.searchOnlyMode && part->isWindowType() == false &&
            (part == m_video || part == m_scrubber || part->objectName() == QStringLiteral("controlsBlock")))
            part->hide();
    }
    refreshControls();
    refreshPanels();
}

OverlayTimelineView::~OverlayTimelineView()
{
    cleanup();
}

void OverlayTimelineView::buildControls()
{
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("controlsBlock"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(int(TimelineViewModel::kHorizontalInset), 0,
                               int(TimelineViewModel::kHorizontalInset), 0);
    column->setSpacing(4);
    m_status = new QLabel(block);
    m_status->setObjectName(QStringLiteral("timelineStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setStyleSheet(QStringLiteral("color: rgba(255,255,255,153); font-size: 11px;"));
    column->addWidget(m_status);
    auto *row = new QHBoxLayout;
    auto *playAudio = new QLabel(QStringLiteral("PLAY AUDIO"), block);
    playAudio->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,128); font-size: 8px; font-weight: 900;"));
    row->addWidget(playAudio);
    m_audioTracks = new QButtonGroup(this);
    const std::pair<AudioTrackMode, const char *> modes[] = {{AudioTrackMode::both, "Both"},
                                                             {AudioTrackMode::systemOnly, "System"},
                                                             {AudioTrackMode::micOnly, "Mic"}};
    for (auto [mode, text] : modes) {
        auto *segment = controlButton(QString::fromLatin1(text),
                                      QStringLiteral("audio") + QString::fromLatin1(text), block, true);
        m_audioTracks->addButton(segment, int(mode));
        row->addWidget(segment);
    }
    row->addStretch();
    m_transcriptButton =
        controlButton(QStringLiteral("TRANSCRIPT"), QStringLiteral("transcriptButton"), block, true);
    m_searchButton = controlButton(QStringLiteral("SEARCH"), QStringLiteral("searchButton"), block, true);
    m_calendarButton = controlButton(QStringLiteral("📅"), QStringLiteral("calendarButton"), block, true);
    m_dateLabel = controlButton(QString(), QStringLiteral("dateLabel"), block);
    m_dateLabel->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; "
                       "font-size: 15px; font-weight: 600; }"));
    m_fastForward = new QLabel(QStringLiteral("⏩"), block);
    m_fastForward->setObjectName(QStringLiteral("fastForwardIcon"));
    auto *fastForwardOpacity = new QGraphicsOpacityEffect(m_fastForward);
    fastForwardOpacity->setOpacity(0);
    m_fastForward->setGraphicsEffect(fastForwardOpacity);
    auto *latest = controlButton(QStringLiteral("Latest ⏭"), QStringLiteral("latestButton"), block);
    auto *close = controlButton(QStringLiteral("✕"), QStringLiteral("closeTimeline"), block);
    for (QWidget *widget : {static_cast<QWidget *>(m_transcriptButton),
                            static_cast<QWidget *>(m_searchButton), static_cast<QWidget *>(m_calendarButton),
                            static_cast<QWidget *>(m_dateLabel), static_cast<QWidget *>(m_fastForward)})
        row->addWidget(widget);
    row->addStretch();
    row->addWidget(latest);
    row->addWidget(close);
    column->addLayout(row);
    static_cast<QVBoxLayout *>(layout())->addWidget(block);

    connect(m_audioTracks, &QButtonGroup::idClicked, this,
            [this](int mode) { m_controller->applyAudioTrackMode(AudioTrackMode(mode)); });
    connect(m_transcriptButton, &QPushButton::clicked, this, &OverlayTimelineView::toggleTranscriptPanel);
    connect(m_searchButton, &QPushButton::clicked, this,
            [this] { m_model->setShowSearchPanel(!m_model->showSearchPanel()); });
    connect(m_calendarButton, &QPushButton::clicked, this, &OverlayTimelineView::toggleCalendar);
    connect(m_dateLabel, &QPushButton::clicked, this, [this] {
        m_model->setViewport();
        m_model->refreshVisualBlocks();
    });
    connect(latest, &QPushButton::clicked, this, [this] {
        [](QPointer<OverlayTimelineView> self) -> QCoro::Task<void> {
            if (!self)
                co_return;
            co_await self->m_controller->jumpToLatestRecording();
            if (self) {
                self->m_model->setViewport();
                self->m_model->refreshVisualBlocks();
            }
        }(this);
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_state->isPlaying())
            m_controller->togglePlayPause();
        m_model->saveViewportState();
        if (m_services.onClose)
            m_services.onClose();
    });
}

void OverlayTimelineView::flashFastForwardIcon()
{
    // Fades in over 0.2 s; one second later fades out over 0.5 s. Every flash
    // schedules its own fade-out, so two flashes 0.6 s apart end one second
    // after the first.
    auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(m_fastForward->graphicsEffect());
    const auto fadeTo = [opacity](double value, int ms, QEasingCurve::Type curve) {
        auto *fade = new QPropertyAnimation(opacity, "opacity", opacity);
        fade->setEndValue(value);
        fade->setDuration(ms);
        fade->setEasingCurve(curve);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    };
    fadeTo(1.0, 200, QEasingCurve::OutQuad);
    QTimer::singleShot(1000, opacity, [fadeTo] { fadeTo(0.0, 500, QEasingCurve::InQuad); });
}

void OverlayTimelineView::refreshControls()
{
    if (m_state->loadState() == TimelineLoadState::loadingData)
        m_status->setText(QStringLiteral("Loading timeline..."));
    else if (!m_state->recordings().isEmpty() && !m_state->visualBlocks().isEmpty())
        m_status->setText(QStringLiteral(" "));
    else
        m_status->setText(QStringLiteral("No recordings in this range • Swipe to navigate"));
    if (QAbstractButton *mode = m_audioTracks->button(int(m_state->audioTrackMode())))
        mode->setChecked(true);
    m_transcriptButton->setChecked(m_state->showTranscriptPanel());
    m_searchButton->setChecked(m_model->showSearchPanel());
    m_calendarButton->setChecked(m_state->isCalendarPresented());
    m_dateLabel->setText(formatTimelineDate(m_state->selectedTimestamp()));
    m_toast->setText(m_state->toastMessage());
    m_toast->setVisible(m_state->showToast());
    m_tour->setVisible(m_state->showTimelineTour() && !m_search->searchOnlyMode());
    m_transcriptPanel->setVisible(m_state->showTranscriptPanel() && !m_search->searchOnlyMode());
    if (m_state->isCalendarPresented() != bool(m_calendar))
        toggleCalendar();
    m_video->refresh();
    layoutOverlays();
}

void OverlayTimelineView::refreshPanels()
{
    m_searchButton->setChecked(m_model->showSearchPanel());
    m_searchOverlay->setVisible(m_model->showSearchPanel());
    if (m_model->showSearchPanel())
        m_searchOverlay->raise();
    const bool preview = m_model->isHoveringVideo();
    m_hoverPreview->setVisible(preview);
    if (preview) {
        if (m_model->isHoverPreviewLoading() || m_model->hoverPreviewImage().isNull()) {
            m_hoverPreview->setPixmap(QPixmap());
            m_hoverPreview->setText(QStringLiteral("…"));
        } else {
            m_hoverPreview->setPixmap(QPixmap::fromImage(m_model->hoverPreviewImage().scaled(
                m_hoverPreview->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        const QPoint scrubberOrigin = m_scrubber->mapTo(this, QPoint(0, 0));
        m_hoverPreview->move(int(scrubberOrigin.x() + m_model->hoverX() - 200), scrubberOrigin.y() - 240);
        m_hoverPreview->raise();
    }
}

void OverlayTimelineView::layoutOverlays()
{
    m_searchOverlay->setGeometry(rect());
    m_tour->setGeometry(rect());
    if (m_calendar)
        m_calendar->setGeometry(rect());
    m_transcriptModel->keepInside(size());
    m_toast->adjustSize();
    m_toast->move((width() - m_toast->width()) / 2, 40);
    if (m_transcriptPanel->isVisible())
        m_transcriptPanel->raise();
    if (m_model->showSearchPanel())
        m_searchOverlay->raise();
    if (m_tour->isVisible()) {
        const auto frameOf = [this](QWidget *widget) {
            return QRectF(widget->mapTo(this, QPoint(0, 0)), widget->size());
        };
        m_tourModel->setFrames({{TourAnchorID::scrubber, frameOf(m_scrubber)},
                                {TourAnchorID::video, frameOf(m_video)},
                                {TourAnchorID::audioTrack, frameOf(m_audioTracks->button(0))},
                                {TourAnchorID::navigation, frameOf(m_calendarButton)},
                                {TourAnchorID::search, frameOf(m_searchButton)},
                                {TourAnchorID::transcript, frameOf(m_transcriptButton)}});
        m_tour->raise();
    }
}

void OverlayTimelineView::toggleTranscriptPanel()
{
    if (!m_state->showTranscriptPanel() && m_state->currentTranscriptRecordingID().isEmpty()) {
        for (const RecordingSegment &row : m_state->timelineRecordings()) {
            if (row.mediaType.toLower().contains(QLatin1String("audio")) &&
                row.startTime <= m_state->selectedTimestamp() &&
                m_state->selectedTimestamp() <= row.endTime) {
                m_controller->transcripts()->openTranscriptPanel(row.id);
                return;
            }
        }
    }
    m_state->setShowTranscriptPanel(!m_state->showTranscriptPanel());
}

void OverlayTimelineView::toggleCalendar()
{
    if (m_calendar) {
        m_calendar->deleteLater();
        m_calendar.clear();
        if (m_state->isCalendarPresented())
            m_state->setIsCalendarPresented(false);
        setFocus();
        return;
    }
    if (!m_state->isCalendarPresented())
        m_state->setIsCalendarPresented(true);
    auto *model = new CalendarModel(m_state->selectedTimestamp(), m_state->availableRecordingDates(),
                                    m_state->firstRecordingDate());
    m_calendar = new CalendarOverlayView(model, this);
    model->setParent(m_calendar);
    connect(model, &CalendarModel::daySelected, this, [this](const QDateTime &day) {
        [](QPointer<OverlayTimelineView> self, QDateTime day) -> QCoro::Task<void> {
            if (!self)
                co_return;
            co_await self->m_controller->jumpToDay(day);
            if (self) {
                self->m_model->setViewport();
                self->m_model->refreshVisualBlocks();
            }
        }(this, day);
    });
    connect(m_calendar, &CalendarOverlayView::dismissed, this, [this] {
        if (m_calendar)
            toggleCalendar();
    });
    m_calendar->setGeometry(rect());
    m_calendar->show();
    m_calendar->raise();
}

bool OverlayTimelineView::handleEscape()
{
    // The calendar first, then the view's own chain.
    if (m_calendar) {
        toggleCalendar();
        return true;
    }
    return m_model->handleEscape(m_search->searchOnlyMode());
}

void OverlayTimelineView::showSearchPanel()
{
    m_model->setShowSearchPanel(true);
    m_searchOverlay->panel()->setFocus();
}

void OverlayTimelineView::keyPressEvent(QKeyEvent *event)
{
    const bool inText = qobject_cast<QLineEdit *>(QApplication::focusWidget()) != nullptr;
    switch (TimelineViewModel::keyAction(event->key(), event->modifiers() & Qt::AltModifier, inText)) {
    case TimelineViewModel::KeyAction::escape:
        // The window asks handleEscape().
        QWidget::keyPressEvent(event);
        return;
    case TimelineViewModel::KeyAction::togglePlayPause:
        m_controller->togglePlayPause();
        return;
    case TimelineViewModel::KeyAction::previousRecording:
        m_controller->jumpToPreviousRecording();
        return;
    case TimelineViewModel::KeyAction::nextRecording:
        m_controller->jumpToNextRecording();
        return;
    case TimelineViewModel::KeyAction::none:
        QWidget::keyPressEvent(event);
        return;
    }
}

void OverlayTimelineView::wheelEvent(QWheelEvent *event)
{
    const QPointF delta =
        event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 40.0 : QPointF(event->pixelDelta());
    if (m_model->handleWheel(delta.x(), delta.y(), !event->pixelDelta().isNull(),
                             event->modifiers() & Qt::ShiftModifier))
        event->accept();
    else
        event->ignore();
}

void OverlayTimelineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void OverlayTimelineView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_search->searchOnlyMode())
        startTimeline();
    setFocus();
}

void OverlayTimelineView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(12, 12, 14, m_search->searchOnlyMode() ? 0 : 242));
}

void OverlayTimelineView::startTimeline()
{
    for (QWidget *part : {static_cast<QWidget *>(m_video), static_cast<QWidget *>(m_scrubber),
                          findChild<QWidget *>(QStringLiteral("controlsBlock"))})
        if (part)
            part->show();
    m_controller->timelineOnAppear(
        Preferences::instance().boolValue(QStringLiteral("hasSeenTimelineTour"), false));
    m_transcriptPanel->setVisible(m_state->showTranscriptPanel());
    loadWindowEvents(true);
    update();
}

void OverlayTimelineView::followSelection()
{
    // The screen text and the window events follow the screen recording
    // under the playhead: both load again when it changes.
    const std::optional<RecordingSegment> segment = m_model->videoSegmentAtSelection();
    const QString id = segment ? segment->id : QString();
    if (id == m_screenTextRecordingID)
        return;
    m_screenTextRecordingID = id;
    loadScreenText(id);
    loadWindowEvents(true);
}

QCoro::Task<void> OverlayTimelineView::loadScreenText(QString recordingID)
{
    if (recordingID.isEmpty() || !m_services.recordingEngine) {
        m_model->setOCRObservations({});
        co_return;
    }
    QPointer<OverlayTimelineView> self(this);
    QList<OCRObservation> rows;
    try {
        QFuture<QList<OCRObservation>> fetch =
            m_services.recordingEngine->databaseManager()->fetchOCRObservations(recordingID);
        rows = co_await fetch;
    } catch (const std::exception &) {
    }
    // A late answer for a recording the playhead has left is dropped.
    if (self && m_screenTextRecordingID == recordingID)
        m_model->setOCRObservations(rows);
}

QCoro::Task<void> OverlayTimelineView::loadWindowEvents(bool force)
{
    const QDateTime start = m_state->viewportStartTime();
    const double duration = m_state->viewportDuration();
    const QDateTime end = start.addMSecs(qint64(duration * 1000));
    const bool covered = !m_windowEventsRange.lower.isNull() && m_windowEventsRange.lower <= start &&
                         end <= m_windowEventsRange.upper;
    if ((covered && !force) || !m_services.recordingEngine || start.isNull())
        co_return;
    // One viewport to either side, so panning and zooming rarely ask again.
    const DateRange range{start.addMSecs(-qint64(duration * 1000)), end.addMSecs(qint64(duration * 1000))};
    const quint64 load = ++m_windowEventsLoad;
    m_windowEventsRange = range;
    QPointer<OverlayTimelineView> self(this);
    QList<WindowEvent> events;
    try {
        QFuture<QList<WindowEvent>> fetch =
            m_services.recordingEngine->databaseManager()->fetchWindowEventsInRange(range.lower, range.upper);
        events = co_await fetch;
    } catch (const std::exception &) {
        // The strip shows no window events rather than stale ones.
    }
    if (self && load == m_windowEventsLoad)
        m_state->setWindowEventsCache(events);
}

void OverlayTimelineView::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    printLine(QStringLiteral("🧹 Cleaning up timeline resources"));
    m_controller->cleanup();
    printLine(QStringLiteral("🧹 Cleanup complete"));
    m_model->saveViewportState();
}

} // namespace quelton
