#pragma once

#include "timeline/TimelineTypes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quelton {

// The transcript panel's rules: which word is active for the playhead (the
// next match of the highlight query, else the word being spoken, else one
// starting within 2 s, else the last one begun), and the card's geometry
// (moved and resized freely down to 250 × 200, kept in the preferences).
//
// Threads: the GUI thread.
class TranscriptPanelModel : public QObject
{
    Q_OBJECT
public:
    static constexpr double kMinWidth = 250;
    static constexpr double kMinHeight = 200;

    explicit TranscriptPanelModel(QObject *parent = nullptr);

    void setLines(const QList<TranscriptLine> &lines);
    const QList<TranscriptLine> &lines() const { return m_lines; }
    void setCurrentTime(const QDateTime &time);
    void setHighlightQuery(const QString &query);
    void setLatencyShift(double seconds);
    void setTitle(const QString &title);
    void setPlaceholder(const QString &placeholder);
    QString title() const { return m_title; }
    QString placeholder() const { return m_placeholder; }

    // The word the panel marks and keeps in view.
    std::optional<TranscriptWord> activeWord() const;
    std::optional<qint64> activeWordID() const;
    static std::optional<TranscriptWord> activeWord(const QList<TranscriptLine> &lines, const QDateTime &time,
                                                    const QString &highlightQuery);

    // Geometry: offset from the owner's top-left corner and size.
    QPointF offset() const { return m_offset; }
    QSizeF size() const { return m_size; }
    void moveTo(const QPointF &offset);
    // Never smaller than 250 × 200.
    void resizeTo(const QSizeF &size);
    // Writes "Quelt.TranscriptX/Y/Width/Height".
    void saveGeometry() const;
    // Reads them: the size only when both sides are above 100, else 380 × 400.
    void restoreGeometry();
    // Moves a card that lies (mostly) outside an owner area of `area` back so
    // that its header can be reached.
    void keepInside(const QSizeF &area);
    static QPointF clampedOffset(const QPointF &offset, const QSizeF &card, const QSizeF &area);

signals:
    void contentChanged();
    void activeWordChanged();
    void geometryChanged();

private:
    void updateActiveWord();

    QList<TranscriptLine> m_lines;
    QDateTime m_currentTime;
    QString m_highlightQuery;
    double m_latencyShift = 0;
    QString m_title;
    QString m_placeholder;
    std::optional<qint64> m_activeWordID;
    QPointF m_offset;
    QSizeF m_size{380, 400};
};

} // namespace quelton
