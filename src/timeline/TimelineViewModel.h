#pragma once

#include "store/OCRObservation.h"
#include "timeline/ScrubberLayout.h"
#include "timeline/TimelineController.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quelton {

class TimelineController;
class TimelineState;

// A text box of the screen text recogniser, normalised with its origin at
// the frame's lower-left corner.
struct OCRBox
{
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    QString text;
    bool operator==(const OCRBox &) const = default;
    // The box in a frame of `size`, origin top-left.
    QRectF rectIn(const QSizeF &size) const;
};

// The timeline view's own state and rules beside the shared TimelineState:
// the window-state preferences, the scrubber layout, zoom and pan, the
// Escape chain and the keys, the wheel, the held-pointer pan, the hover
// preview and the screen-text overlays. The widgets draw it and forward
// their input to it.
//
// Threads: the GUI thread.
class TimelineViewModel : public QObject
{
    Q_OBJECT
public:
    static constexpr double kHorizontalInset = 20;

    // What a key press does.
    enum class KeyAction
    {
        none,
        escape,
        togglePlayPause,
        previousRecording,
        nextRecording,
    };

    TimelineViewModel(TimelineState *state, TimelineController *controller, QObject *parent = nullptr);

    TimelineState *state() const { return m_state; }
    TimelineController *controller() const { return m_controller; }

    // -- Window-state preferences
    // The selection, the viewport and the loaded range from the preferences
    // ("Quelt.LastSelectedTimestamp", "Quelt.LastViewportStart",
    // "Quelt.LastViewportDuration"); `screenWidth` the main screen's width.
    void restoreViewport(const QDateTime &now, double screenWidth);
    void saveViewportState() const;

    // -- Scrubber layout, zoom and pan
    const QList<GapMarker> &gapMarkers() const { return m_gapMarkers; }
    QList<MidnightMarker> midnightMarkers() const;
    QString timeLabelAt(double x) const;
    QString overlapSummary() const { return m_overlapSummary; }
    void setScreenWidth(double width) { m_screenWidth = width; }
    double layoutWidth() const;
    void refreshVisualBlocks(std::optional<double> width = std::nullopt);
    void setViewport();
    void zoom(double factor);
    void pan(double deltaX);

    // -- Input
    // The hover over the scrubber (x in its points), as the zoom anchor.
    void setHover(bool hovering, double x);
    bool isHovering() const { return m_isHovering; }
    double hoverX() const { return m_hoverX; }
    // `inTextField`: a text field has the keyboard focus; `alt`: Alt held.
    static KeyAction keyAction(int key, bool alt, bool inTextField);
    // The wheel: true when it was used (zoom or pan), false to let it through.
    bool handleWheel(double dx, double dy, bool precise, bool shift);
    // Panels and overlays the Escape chain closes, in its order.
    bool showSearchPanel() const { return m_showSearchPanel; }
    void setShowSearchPanel(bool show);
    // Escape: the tour, then (search-only) the window, the search panel, the
    // transcript panel, the window. Returns false when the window should close.
    bool handleEscape(bool searchOnlyMode);

    // -- Hover preview
    bool isHoveringVideo() const { return m_isHoveringVideo; }
    bool isHoverPreviewLoading() const { return m_isHoverPreviewLoading; }
    const QImage &hoverPreviewImage() const { return m_hoverPreviewImage; }
    // Makes the frame under x (after a 50 ms rest) with `makeFrame`.
    using FrameMaker = std::function<QCoro::Task<QImage>(RecordingSegment, QDateTime)>;
    void setFrameMaker(FrameMaker maker) { m_makeFrame = std::move(maker); }
    void updateHoverPreview(double x);
    void endHover();

    // -- Screen text over the video
    std::optional<RecordingSegment> videoSegmentAtSelection() const;
    void setOCRObservations(QList<OCRObservation> observations);
    std::optional<OCRObservation> observationAtSelection() const;
    static QList<OCRBox> parseBoxes(const QString &json);
    QList<OCRBox> boxesAtSelection() const;
    QList<OCRBox> searchHighlightBoxes(const QString &query) const;
    bool showOCRDebugOverlay() const { return m_showOCRDebugOverlay; }
    void setShowOCRDebugOverlay(bool show);
    // The boxes to outline now (the debug overlay wins over the highlight).
    QList<OCRBox> overlayBoxes(const QString &highlightQuery) const;

    // -- Debug panel (a double click on the video)
    struct DebugLine
    {
        QString text;
        bool bold = false; // the recordings at the selected moment
    };
    bool showDebug() const { return m_showDebug; }
    void setShowDebug(bool show);
    // The panel's lines above its divider; the view's own log (the state's
    // debugText) follows it. `playerItemStatus` -99 without a composition.
    QList<DebugLine> debugLines(int playerItemStatus, bool hasContent) const;

signals:
    void layoutChanged();
    void hoverChanged();
    void panelsChanged();
    void overlayChanged();

private:
    QCoro::Task<void> resolveHoverSegment(double x, quint64 generation);
    std::optional<VisualBlock> videoBlockAt(double x) const;

    TimelineState *m_state;
    QPointer<TimelineController> m_controller;
    double m_screenWidth = 1210;
    QList<GapMarker> m_gapMarkers;
    QString m_overlapSummary = QStringLiteral("overlaps=0");
    bool m_isHovering = false;
    double m_hoverX = 0;
    bool m_showSearchPanel = false;
    bool m_isHoveringVideo = false;
    bool m_isHoverPreviewLoading = false;
    QImage m_hoverPreviewImage;
    quint64 m_hoverGeneration = 0;
    FrameMaker m_makeFrame;
    QList<OCRObservation> m_ocrObservations;
    bool m_showOCRDebugOverlay = false;
    bool m_showDebug = false;
};

} // namespace quelton
