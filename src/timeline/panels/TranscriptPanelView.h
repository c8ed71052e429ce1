#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quelton {

class TranscriptPanelModel;

// The floating transcript card: a header with the title (drag to move) and
// a close button, the speaker lines with their word chips (the active word
// marked and kept in the middle), and a corner to resize it. A click on a
// word asks to seek there.
class TranscriptPanelView : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptPanelView(TranscriptPanelModel *model, QWidget *parent = nullptr);

    TranscriptPanelModel *model() const { return m_model; }
    // The chip of a word, by its transcript row id.
    QWidget *wordChip(qint64 id) const;

signals:
    void wordTapped(const QDateTime &start);
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuildLines();
    void refreshActive();
    void scrollToActive();

    TranscriptPanelModel *m_model;
    QLabel *m_title;
    QScrollArea *m_scroll;
    QWidget *m_lines = nullptr;
    QPointF m_pressPosition;
    QPointF m_pressOffset;
    QSizeF m_pressSize;
    bool m_moving = false;
    bool m_resizing = false;
    bool m_dragStarted = false;
};

} // namespace quelton
