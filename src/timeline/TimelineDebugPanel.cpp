#include "timeline/TimelineDebugPanel.h"

#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

const QString Green = QStringLiteral("#30d158");

// The panel's body: swallows the clicks on it (a double click there must
// not close the panel or play the video).
class PanelContent : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

TimelineDebugPanel::TimelineDebugPanel(TimelineViewModel *model, QWidget *parent)
    : QScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("debugPanel"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setStyleSheet(QStringLiteral("QScrollArea, #debugContent { background: rgba(0,0,0,204); }"));
    m_content = new PanelContent(this);
    m_content->setObjectName(QStringLiteral("debugContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    m_boxesSwitch = new QPushButton(QStringLiteral("Outline all screen text"), m_content);
    m_boxesSwitch->setObjectName(QStringLiteral("screenTextBoxesSwitch"));
    m_boxesSwitch->setCheckable(true);
    m_boxesSwitch->setFocusPolicy(Qt::NoFocus);
    m_boxesSwitch->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                       "border-radius: 4px; padding: 2px 8px; font-family: monospace; font-size: 10pt; } "
                       "QPushButton:checked { color: black; background: %1; }")
            .arg(Green));
    column->addWidget(m_boxesSwitch, 0, Qt::AlignLeft);
    m_divider = new QFrame(m_content);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setStyleSheet(QStringLiteral("color: %1;").arg(Green));
    column->addWidget(m_divider);
    column->addStretch();
    m_column = column;
    setWidget(m_content);
    connect(m_boxesSwitch, &QPushButton::toggled, m_model, &TimelineViewModel::setShowOCRDebugOverlay);
}

QLabel *TimelineDebugPanel::lineAt(int index)
{
    while (m_lines.size() <= index) {
        auto *line = new QLabel(m_content);
        // The log and the recordings' fields are shown as they are, never as markup.
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_lines.append(line);
        m_column->insertWidget(m_column->count() - 1, line);
    }
    return m_lines[index];
}

void TimelineDebugPanel::refresh(int playerItemStatus, bool hasContent)
{
    m_boxesSwitch->setChecked(m_model->showOCRDebugOverlay());
    QList<TimelineViewModel::DebugLine> lines = m_model->debugLines(playerItemStatus, hasContent);
    const int aboveDivider = int(lines.size());
    lines.append({m_model->state()->debugText()});
    for (int i = 0; i < lines.size(); ++i) {
        QLabel *line = lineAt(i);
        line->setText(lines[i].text);
        const QString style =
            QStringLiteral("color: %1; font-family: monospace; font-size: 10pt; %2")
                .arg(Green, lines[i].bold ? QStringLiteral("font-weight: bold;") : QString());
        if (line->styleSheet() != style)
            line->setStyleSheet(style);
        line->show();
    }
    for (qsizetype i = lines.size(); i < m_lines.size(); ++i)
        m_lines[i]->hide();
    // The divider sits between the state and the log.
    m_column->removeWidget(m_divider);
    m_column->insertWidget(m_column->indexOf(m_lines[aboveDivider]), m_divider);
}

int TimelineDebugPanel::preferredHeight() const
{
    return std::min(m_content->sizeHint().height(), MaxHeight);
}

} // namespace quelton
