#include "timeline/panels/SearchResultRowView.h"

#include "timeline/TimelineDateFormat.h"
#include "timeline/panels/SearchResultText.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quelton {

namespace {

constexpr int ThumbW = 128;
constexpr int ThumbH = 72;
const QColor Green(0x30, 0xd1, 0x58);
const QColor Purple(0xbf, 0x5a, 0xf2);

QColor white(double opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(float(opacity));
    return color;
}

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace

SearchResultRowView::SearchResultRowView(const SearchResult &result, const QString &query,
                                         ThumbnailLoader loadThumbnail, QWidget *parent)
    : QWidget(parent), m_result(result), m_timeLabel(formatTimelineDate(result.absoluteTime)),
      m_loadThumbnail(std::move(loadThumbnail))
{
    m_headline = searchresulttext::headline(result, query, m_timeLabel);
    setObjectName(QStringLiteral("searchResultRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(ThumbH + 20);
    setMinimumWidth(400);
}

void SearchResultRowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted && m_loadThumbnail) {
        m_loadStarted = true;
        loadThumbnail();
    }
}

QCoro::Task<void> SearchResultRowView::loadThumbnail()
{
    QPointer<SearchResultRowView> self(this);
    ThumbnailLoader loader = m_loadThumbnail;
    ThumbnailState state = co_await loader(m_result);
    if (!self)
        co_return;
    m_thumbnail = std::move(state);
    update();
}

void SearchResultRowView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void SearchResultRowView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void SearchResultRowView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(m_result);
}

void SearchResultRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered)
        painter.fillRect(rect(), white(0.06));

    // Thumbnail box.
    const QRectF box(16, 10, ThumbW, ThumbH);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.fillPath(clip, white(0.06));
    painter.save();
    painter.setClipPath(clip);
    switch (m_thumbnail.kind) {
    case ThumbnailState::Kind::video: {
        const QImage scaled = m_thumbnail.image.scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding,
                                                       Qt::SmoothTransformation);
        painter.drawImage(
            QPointF(box.center().x() - scaled.width() / 2.0, box.center().y() - scaled.height() / 2.0),
            scaled);
        break;
    }
    case ThumbnailState::Kind::unavailable:
        painter.setPen(white(0.55));
        painter.setFont(pixelFont(22, QFont::Medium));
        painter.drawText(box.adjusted(0, 0, 0, -18), Qt::AlignCenter, QStringLiteral("∿"));
        painter.setFont(pixelFont(10, QFont::DemiBold));
        painter.drawText(box.adjusted(4, 36, -4, 0), Qt::AlignHCenter | Qt::AlignTop, m_thumbnail.message);
        break;
    case ThumbnailState::Kind::loading:
        painter.setPen(white(0.4));
        painter.setFont(pixelFont(11, QFont::Normal));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("…"));
        break;
    }
    painter.restore();
    painter.setPen(QPen(white(0.08), 1));
    painter.drawPath(clip);

    // Text column.
    const double left = box.right() + 14;
    const double right = width() - 16 - 12 - 14;
    painter.setFont(pixelFont(14, QFont::Medium));
    painter.setPen(white(0.92));
    const QRectF headlineRect(left, 12, right - left, 40);
    painter.drawText(
        headlineRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
        painter.fontMetrics().elidedText(m_headline, Qt::ElideRight, int(headlineRect.width() * 2)));

    double x = left;
    const double metaY = 58;
    painter.setFont(pixelFont(11, QFont::DemiBold));
    painter.setPen(white(0.45));
    painter.drawText(QPointF(x, metaY + 11), m_timeLabel);
    x += painter.fontMetrics().horizontalAdvance(m_timeLabel) + 8;

    const bool exact = m_result.matchType == MatchType::Exact;
    QColor badge = exact ? Green : Purple;
    painter.setFont(pixelFont(9, QFont::Bold));
    const QString badgeText = searchresulttext::badgeText(m_result);
    const double badgeW = painter.fontMetrics().horizontalAdvance(badgeText) + 12;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(x, metaY, badgeW, 14), 7, 7);
    QColor fill = badge;
    fill.setAlphaF(0.2f);
    painter.fillPath(capsule, fill);
    badge.setAlphaF(exact ? 0.9f : 0.95f);
    painter.setPen(badge);
    painter.drawText(QRectF(x, metaY, badgeW, 14), Qt::AlignCenter, badgeText);
    x += badgeW + 8;

    const QString score = searchresulttext::scoreText(m_result);
    if (!score.isEmpty()) {
        painter.setFont(pixelFont(11, QFont::DemiBold));
        painter.setPen(white(0.4));
        painter.drawText(QPointF(x, metaY + 11), score);
    }

    // The return symbol at the trailing edge while hovered.
    painter.setFont(pixelFont(12, QFont::DemiBold));
    painter.setPen(white(m_hovered ? 0.6 : 0.0));
    painter.drawText(QRectF(width() - 16 - 14, 0, 14, height()), Qt::AlignCenter, QStringLiteral("↵"));
}

} // namespace quelton
