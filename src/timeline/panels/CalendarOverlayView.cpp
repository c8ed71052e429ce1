#include "timeline/panels/CalendarOverlayView.h"

#include "timeline/panels/CalendarModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

class CalendarPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, QColor(0, 0, 0, 230));
        painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
        painter.drawPath(shape);
    }
};

QString cellStyle(const CalendarModel::DayCell &cell)
{
    QString fill = QStringLiteral("transparent");
    if (cell.isSelected)
        fill = QStringLiteral("#0a84ff");
    else if (cell.hasRecording)
        fill = QStringLiteral("rgba(48,209,88,153)");
    QString color = QStringLiteral("gray");
    if (cell.isSelected)
        color = QStringLiteral("white");
    else if (cell.isFuture)
        color = QStringLiteral("rgba(128,128,128,77)");
    else if (cell.hasRecording)
        color = QStringLiteral("white");
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border-radius: 16px; font-size: 14px; border: "
               "none; }")
        .arg(fill, color);
}

} // namespace

CalendarOverlayView::CalendarOverlayView(CalendarModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_panel(new CalendarPanel(this))
{
    setObjectName(QStringLiteral("calendarOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("calendarPanel"));
    m_panel->setFixedWidth(320);
    connect(m_model, &CalendarModel::viewingDateChanged, this, &CalendarOverlayView::rebuild);
    connect(m_model, &CalendarModel::daySelected, this, &CalendarOverlayView::dismissed);
    rebuild();
}

void CalendarOverlayView::rebuild()
{
    // The month's content is rebuilt whole; the panel keeps one layout.
    auto *frame = static_cast<QVBoxLayout *>(m_panel->layout());
    if (!frame) {
        frame = new QVBoxLayout(m_panel);
        frame->setContentsMargins(0, 0, 0, 0);
    }
    if (QLayoutItem *old = frame->takeAt(0)) {
        old->widget()->deleteLater();
        delete old;
    }
    auto *body = new QWidget(m_panel);
    frame->addWidget(body);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 8);
    auto *previous = new QPushButton(QStringLiteral("‹"), body);
    previous->setObjectName(QStringLiteral("previousMonth"));
    auto *next = new QPushButton(QStringLiteral("›"), body);
    next->setObjectName(QStringLiteral("nextMonth"));
    next->setEnabled(m_model->canGoToNextMonth());
    for (QPushButton *button : {previous, next})
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; font-size: 18px; } "
                                             "QPushButton:disabled { color: rgba(255,255,255,60); }"));
    auto *title = new QLabel(m_model->title(), body);
    title->setObjectName(QStringLiteral("calendarTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    header->addWidget(previous);
    header->addStretch();
    header->addWidget(title);
    header->addStretch();
    header->addWidget(next);
    layout->addLayout(header);
    connect(previous, &QPushButton::clicked, m_model, &CalendarModel::previousMonth);
    connect(next, &QPushButton::clicked, m_model, &CalendarModel::nextMonth);

    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    const QStringList weekdays = CalendarModel::weekdaySymbols();
    for (int column = 0; column < 7; ++column) {
        auto *label = new QLabel(weekdays.at(column), body);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: gray; font-weight: bold; font-size: 11px;"));
        grid->addWidget(label, 0, column);
    }
    const auto cells = m_model->daysInMonth();
    for (int i = 0; i < cells.size(); ++i) {
        const int row = 1 + i / 7;
        const int column = i % 7;
        if (!cells[i]) {
            auto *blank = new QWidget(body);
            blank->setFixedHeight(36);
            grid->addWidget(blank, row, column);
            continue;
        }
        const CalendarModel::DayCell cell = *cells[i];
        auto *day = new QPushButton(QString::number(cell.date.day()), body);
        day->setObjectName(QStringLiteral("day%1").arg(cell.date.day()));
        day->setFixedSize(32, 32);
        day->setEnabled(!cell.isFuture);
        day->setStyleSheet(cellStyle(cell));
        connect(day, &QPushButton::clicked, m_model, [this, date = cell.date] { m_model->select(date); });
        grid->addWidget(day, row, column, Qt::AlignCenter);
    }
    layout->addLayout(grid);
    m_panel->adjustSize();
    resizeEvent(nullptr);
}

void CalendarOverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 3)); // takes clicks, hardly visible
}

void CalendarOverlayView::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        emit dismissed();
}

void CalendarOverlayView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CalendarOverlayView::resizeEvent(QResizeEvent *event)
{
    if (event)
        QWidget::resizeEvent(event);
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

void CalendarOverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus();
}

} // namespace quelton
