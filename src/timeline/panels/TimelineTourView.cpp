#include "timeline/panels/TimelineTourView.h"

#include "timeline/panels/HatchShape.h"
#include "timeline/panels/TimelineTourModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quelton {

namespace {

const QColor Purple(0xbf, 0x5a, 0xf2);

QVariantAnimation *breathing(QObject *parent, double from, double to, QWidget *repaint)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(1300);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Back and forth for as long as the tour is shown.
    QObject::connect(animation, &QVariantAnimation::finished, animation, [animation] {
        animation->setDirection(animation->direction() == QAbstractAnimation::Forward
                                    ? QAbstractAnimation::Backward
                                    : QAbstractAnimation::Forward);
        animation->start();
    });
    QObject::connect(animation, &QVariantAnimation::valueChanged, repaint, qOverload<>(&QWidget::update));
    return animation;
}

} // namespace

TimelineTourView::TimelineTourView(TimelineTourModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("timelineTour"));
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("tourCard"));
    m_card->setFixedWidth(260);
    m_card->setStyleSheet(QStringLiteral("#tourCard { background: rgba(0,0,0,230); border: 1px solid "
                                         "rgba(255,255,255,31); border-radius: 16px; }"));
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    m_dots = new QLabel(m_card);
    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("tourTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: bold; border: none;"));
    m_body = new QLabel(m_card);
    m_body->setObjectName(QStringLiteral("tourBody"));
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    m_body->setFixedWidth(260 - 2 * 16); // the card's width inside its inset, so the height fits the text
    m_body->setStyleSheet(QStringLiteral("color: rgba(255,255,255,179); font-size: 13px; border: none;"));
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    const QString secondary =
        QStringLiteral("QPushButton { color: rgba(255,255,255,128); background: transparent; "
                       "border: none; padding: 8px 10px; font-size: 13px; }");
    auto *skip = new QPushButton(QStringLiteral("Skip"), m_card);
    skip->setObjectName(QStringLiteral("tourSkip"));
    skip->setStyleSheet(secondary);
    m_back = new QPushButton(QStringLiteral("Back"), m_card);
    m_back->setObjectName(QStringLiteral("tourBack"));
    m_back->setStyleSheet(secondary);
    m_next = new QPushButton(m_card);
    m_next->setObjectName(QStringLiteral("tourNext"));
    m_next->setStyleSheet(
        QStringLiteral("QPushButton { color: black; background: white; border-radius: 14px; "
                       "padding: 8px 18px; font-size: 13px; font-weight: 600; } "
                       "QPushButton:pressed { background: rgba(255,255,255,217); }"));
    buttons->addWidget(skip);
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    layout->addWidget(m_dots);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addLayout(buttons);

    connect(skip, &QPushButton::clicked, m_model, &TimelineTourModel::finished);
    connect(m_back, &QPushButton::clicked, m_model, &TimelineTourModel::goBack);
    connect(m_next, &QPushButton::clicked, m_model, &TimelineTourModel::advance);
    connect(m_model, &TimelineTourModel::stepIndexChanged, this, &TimelineTourView::refreshCard);
    connect(m_model, &TimelineTourModel::framesChanged, this, &TimelineTourView::placeCard);

    m_pulse = breathing(this, 0.0, 1.0, this);
    m_sampleWidth = breathing(this, 80.0, 190.0, this);
    m_pulse->start();
    m_sampleWidth->start();
    refreshCard();
}

void TimelineTourView::refreshCard()
{
    const TourStep &step = m_model->step();
    QString dots;
    for (int i = 0; i < TimelineTourModel::steps().size(); ++i)
        dots += i == m_model->stepIndex() ? QStringLiteral("━ ") : QStringLiteral("• ");
    m_dots->setText(dots.trimmed());
    m_dots->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Purple.name()));
    m_title->setText(step.title);
    m_body->setText(step.body);
    m_back->setVisible(m_model->showsBack());
    m_next->setText(m_model->nextTitle());
    m_card->adjustSize();
    placeCard();
}

void TimelineTourView::placeCard()
{
    const QRectF spotlight = m_model->spotlightRect(size());
    const QPointF centre = TimelineTourModel::cardPosition(spotlight, size());
    m_card->move(int(centre.x() - m_card->width() / 2.0), int(centre.y() - m_card->height() / 2.0));
    update();
}

void TimelineTourView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void TimelineTourView::mousePressEvent(QMouseEvent *event)
{
    // Clicks outside the card are used up: the timeline beneath gets none.
    event->accept();
}

void TimelineTourView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF spotlight = m_model->spotlightRect(size());
    const QRectF hole = TimelineTourModel::holeRect(spotlight);

    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(rect());
    dim.addRoundedRect(hole, 14, 14);
    painter.fillPath(dim, QColor(0, 0, 0, 153));

    const TourStep &step = m_model->step();
    if (step.anchor == TourAnchorID::video) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(spotlight, 14, 14);
        painter.setClipPath(clip);
        painter.translate(spotlight.topLeft());
        QColor hatch = Purple;
        hatch.setAlphaF(0.55f);
        painter.setPen(QPen(hatch, 1.5));
        painter.drawPath(hatchPath(spotlight.size(), 10));
        painter.restore();
    }
    if (step.anchor == TourAnchorID::scrubber) {
        const double width = step.animatesSample ? m_sampleWidth->currentValue().toDouble() : 110.0;
        const double half = std::max(1.0, spotlight.height() / 2);
        const QRectF block(spotlight.left() + 40, spotlight.center().y() - half, width, 2 * half);
        QLinearGradient screen(block.topLeft(), QPointF(block.left(), block.top() + half));
        screen.setColorAt(0, QColor::fromRgbF(0.1f, 0.8f, 0.3f));
        screen.setColorAt(1, QColor::fromRgbF(0.15f, 0.6f, 0.25f));
        painter.fillRect(QRectF(block.left(), block.top(), width, half), screen);
        const QRectF audio(block.left(), block.top() + half, width, half);
        painter.fillRect(audio, QColor(0xff, 0x9f, 0x0a));
        painter.save();
        painter.setClipRect(audio);
        painter.translate(audio.topLeft());
        painter.setPen(QPen(QColor(255, 255, 255, 89), 1));
        painter.drawPath(hatchPath(audio.size(), 6));
        painter.restore();
        painter.setPen(QPen(QColor(255, 255, 255, 128), 1));
        painter.drawRect(block);
    }

    // The ring around the hole; its glow breathes.
    const double pulse = m_pulse->currentValue().toDouble();
    QColor glow = Purple;
    glow.setAlphaF(float(0.35 + 0.55 * pulse));
    painter.setPen(QPen(glow, 2.5 + 6 * pulse));
    painter.drawRoundedRect(hole, 14, 14);
    painter.setPen(QPen(Purple, 2.5));
    painter.drawRoundedRect(hole, 14, 14);
}

} // namespace quelton
