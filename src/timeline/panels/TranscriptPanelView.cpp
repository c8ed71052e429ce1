#include "timeline/panels/TranscriptPanelView.h"

#include "timeline/panels/FlowLayout.h"
#include "timeline/panels/TranscriptPanelModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quelton {

namespace {

constexpr int HeaderHeight = 36;
constexpr int ResizeHandle = 20;

// One word (a whole transcript row) as a clickable chip.
class WordChip : public QLabel
{
public:
    WordChip(const TranscriptWord &word, std::function<void(QDateTime)> onTap, QWidget *parent)
        : QLabel(word.transcript.text, parent), m_start(word.startTime), m_onTap(std::move(onTap))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setProperty("wordID", word.transcript.id ? QVariant(*word.transcript.id) : QVariant());
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        setFont(mono);
        restyle();
    }
    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        restyle();
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        restyle();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        restyle();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap(m_start);
    }

private:
    void restyle()
    {
        QString color = QStringLiteral("white");
        if (m_active)
            color = QStringLiteral("#ffd60a");
        else if (m_hovered)
            color = QStringLiteral("#0a84ff");
        const bool underline = m_active || m_hovered;
        setStyleSheet(
            QStringLiteral("QLabel { color: %1; padding: 0 2px; border-radius: 4px; background: %2; "
                           "font-weight: %3; text-decoration: %4; }")
                .arg(color, m_active ? QStringLiteral("rgba(255,214,10,51)") : QStringLiteral("transparent"),
                     m_active ? QStringLiteral("bold") : QStringLiteral("normal"),
                     underline ? QStringLiteral("underline") : QStringLiteral("none")));
    }

    QDateTime m_start;
    std::function<void(QDateTime)> m_onTap;
    bool m_active = false;
    bool m_hovered = false;
};

QWidget *lineRow(const TranscriptLine &line, std::function<void(QDateTime)> onTap, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("transcriptLine"));
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(4);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    if (line.timestamp.isValid()) {
        auto *stamp =
            new QLabel(u'[' + line.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + u']', row);
        stamp->setTextFormat(Qt::PlainText);
        stamp->setStyleSheet(
            QStringLiteral("color: rgba(10,132,255,204); font-size: 10px; font-weight: bold; "
                           "font-family: monospace;"));
        heading->addWidget(stamp);
    }
    auto *speaker = new QLabel(line.speaker + u':', row);
    speaker->setTextFormat(Qt::PlainText);
    speaker->setStyleSheet(QStringLiteral("color: rgba(255,255,255,179); font-size: 11px; font-weight: 900; "
                                          "font-family: monospace;"));
    heading->addWidget(speaker);
    heading->addStretch();
    layout->addLayout(heading);
    auto *words = new QWidget(row);
    auto *flow = new FlowLayout(words, 6);
    for (const TranscriptWord &word : line.words)
        flow->addWidget(new WordChip(word, onTap, words));
    layout->addWidget(words);
    auto *divider = new QWidget(row);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26);"));
    layout->addWidget(divider);
    return row;
}

} // namespace

TranscriptPanelView::TranscriptPanelView(TranscriptPanelModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("transcriptPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("transcriptHeader"));
    header->setFixedHeight(HeaderHeight);
    header->setCursor(Qt::OpenHandCursor);
    header->installEventFilter(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    m_title = new QLabel(header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,128); font-size: 10px; font-weight: 900;"));
    auto *close = new QPushButton(QStringLiteral("✕"), header);
    close->setObjectName(QStringLiteral("transcriptClose"));
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("color: rgba(255,255,255,128); border: none; font-size: 14px;"));
    headerRow->addWidget(m_title);
    headerRow->addStretch();
    headerRow->addWidget(close);
    layout->addWidget(header);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(m_scroll, 1);

    connect(close, &QPushButton::clicked, this, &TranscriptPanelView::closeRequested);
    connect(m_model, &TranscriptPanelModel::contentChanged, this, &TranscriptPanelView::rebuildLines);
    connect(m_model, &TranscriptPanelModel::activeWordChanged, this, &TranscriptPanelView::refreshActive);
    connect(m_model, &TranscriptPanelModel::geometryChanged, this, [this] {
        resize(m_model->size().toSize());
        move(m_model->offset().toPoint());
    });
    resize(m_model->size().toSize());
    move(m_model->offset().toPoint());
    rebuildLines();
}

void TranscriptPanelView::rebuildLines()
{
    m_title->setText(m_model->title().toUpper());
    auto *content = new QWidget(m_scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    if (m_model->lines().isEmpty()) {
        auto *placeholder = new QLabel(m_model->placeholder(), content);
        placeholder->setObjectName(QStringLiteral("transcriptPlaceholder"));
        placeholder->setTextFormat(Qt::PlainText);
        placeholder->setWordWrap(true);
        placeholder->setContentsMargins(16, 16, 16, 16);
        placeholder->setStyleSheet(QStringLiteral("color: rgba(255,255,255,179);"));
        layout->addWidget(placeholder);
    }
    QPointer<TranscriptPanelView> self(this);
    for (const TranscriptLine &line : m_model->lines())
        layout->addWidget(lineRow(
            line,
            [self](QDateTime start) {
                if (self)
                    emit self->wordTapped(start);
            },
            content));
    layout->addStretch();
    m_scroll->setWidget(content); // deletes the previous content
    m_lines = content;
    refreshActive();
}

QWidget *TranscriptPanelView::wordChip(qint64 id) const
{
    if (!m_lines)
        return nullptr;
    for (QLabel *chip : m_lines->findChildren<QLabel *>()) {
        if (chip->property("wordID").isValid() && chip->property("wordID").toLongLong() == id)
            return chip;
    }
    return nullptr;
}

void TranscriptPanelView::refreshActive()
{
    if (!m_lines)
        return;
    const std::optional<qint64> active = m_model->activeWordID();
    for (QLabel *label : m_lines->findChildren<QLabel *>()) {
        if (!label->property("wordID").isValid())
            continue;
        static_cast<WordChip *>(label)->setActive(active &&
                                                  label->property("wordID").toLongLong() == *active);
    }
    // Once the chips are laid out, bring the active one to the middle.
    QTimer::singleShot(60, this, &TranscriptPanelView::scrollToActive);
}

void TranscriptPanelView::scrollToActive()
{
    const std::optional<qint64> active = m_model->activeWordID();
    if (!active)
        return;
    if (QWidget *chip = wordChip(*active)) {
        const int centre = chip->mapTo(m_lines, QPoint(0, chip->height() / 2)).y();
        m_scroll->verticalScrollBar()->setValue(centre - m_scroll->viewport()->height() / 2);
    }
}

void TranscriptPanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(card, QColor(0, 0, 0, 217));
    painter.save();
    painter.setClipPath(card);
    painter.fillRect(QRect(0, 0, width(), HeaderHeight), QColor(255, 255, 255, 13));
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 38), 1));
    painter.drawPath(card);
}

bool TranscriptPanelView::eventFilter(QObject *watched, QEvent *event)
{
    // The header moves the card.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressPosition = static_cast<QMouseEvent *>(event)->globalPosition();
        m_pressOffset = m_model->offset();
        m_moving = true;
        m_dragStarted = false;
        return true;
    case QEvent::MouseMove:
        if (m_moving) {
            const QPointF delta = static_cast<QMouseEvent *>(event)->globalPosition() - m_pressPosition;
            if (!m_dragStarted && std::hypot(delta.x(), delta.y()) < 10)
                return true;
            m_dragStarted = true;
            m_model->moveTo(m_pressOffset + delta);
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (m_moving && m_dragStarted)
            m_model->saveGeometry();
        m_moving = false;
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TranscriptPanelView::mousePressEvent(QMouseEvent *event)
{
    // The bottom-right corner resizes the card.
    const QRect handle(width() - ResizeHandle, height() - ResizeHandle, ResizeHandle, ResizeHandle);
    if (handle.contains(event->position().toPoint())) {
        m_resizing = true;
        m_dragStarted = false;
        m_pressPosition = event->globalPosition();
        m_pressSize = m_model->size();
    }
}

void TranscriptPanelView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_resizing)
        return;
    const QPointF delta = event->globalPosition() - m_pressPosition;
    if (!m_dragStarted && std::hypot(delta.x(), delta.y()) < 10)
        return;
    m_dragStarted = true;
    // Measured from the press: past the minimum the corner waits for the pointer.
    m_model->resizeTo(m_pressSize + QSizeF(delta.x(), delta.y()));
}

void TranscriptPanelView::mouseReleaseEvent(QMouseEvent *)
{
    if (m_resizing && m_dragStarted)
        m_model->saveGeometry();
    m_resizing = false;
}

} // namespace quelton
