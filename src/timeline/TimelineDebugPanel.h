#pragma once

#include <QScrollArea>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quelton {

class TimelineViewModel;

// The debug panel over the video: loading and playback state, the
// recordings at the selected moment and the view's own log, as green
// monospaced plain text on black, with the switch that outlines every
// screen-text box at the playhead. At most 200 points tall, scrolling
// beyond; it takes the clicks that land on it, so they never reach the
// video beneath.
class TimelineDebugPanel : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int MaxHeight = 200;

    explicit TimelineDebugPanel(TimelineViewModel *model, QWidget *parent = nullptr);

    // Rebuilds the lines; `playerItemStatus` -99 without a composition.
    void refresh(int playerItemStatus, bool hasContent);
    // Height of the content, at most MaxHeight.
    int preferredHeight() const;

private:
    QLabel *lineAt(int index); // made on first use, kept for the next refresh

    TimelineViewModel *m_model;
    QWidget *m_content;
    QVBoxLayout *m_column;
    QPushButton *m_boxesSwitch;
    QFrame *m_divider;
    QList<QLabel *> m_lines;
};

} // namespace quelton
