#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace quelton {

// The element of the timeline view a tour step points at.
enum class TourAnchorID
{
    scrubber,
    video,
    audioTrack,
    navigation,
    search,
    transcript,
};

size_t qHash(TourAnchorID anchor, size_t seed = 0) noexcept;

struct TourStep
{
    TourAnchorID anchor;
    QString title;
    QString body;
    bool animatesSample = false;
};

// State and geometry of the first-run tour: seven steps, each spotlighting
// one element of the timeline view (its frame in the tour's coordinates, as
// the host reports it), with the card placed above or below the spotlight.
//
// Threads: the GUI thread.
class TimelineTourModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY stepIndexChanged)
public:
    static const QList<TourStep> &steps();

    explicit TimelineTourModel(QObject *parent = nullptr);

    int stepIndex() const { return m_stepIndex; }
    const TourStep &step() const { return steps().at(m_stepIndex); }
    bool showsBack() const { return m_stepIndex >= 1; }
    QString nextTitle() const; // "Next", "Done" on the last step

    void setFrames(const QHash<TourAnchorID, QRectF> &frames);
    void setFrame(TourAnchorID anchor, const QRectF &frame);
    const QHash<TourAnchorID, QRectF> &frames() const { return m_frames; }

    // The current step's spotlight in an area of `size`.
    QRectF spotlightRect(const QSizeF &size) const;
    // The hole: the spotlight grown by 10 on every side.
    static QRectF holeRect(const QRectF &spotlight);
    // The card's centre for a spotlight in an area of `size`.
    static QPointF cardPosition(const QRectF &spotlight, const QSizeF &size);

    void goBack();
    void advance();

signals:
    void stepIndexChanged();
    void framesChanged();
    // "Skip", or "Done" on the last step.
    void finished();

private:
    int m_stepIndex = 0;
    QHash<TourAnchorID, QRectF> m_frames;
};

} // namespace quelton
