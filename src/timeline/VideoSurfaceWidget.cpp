#include "timeline/VideoSurfaceWidget.h"

#include "platform/media/CompositionPlayer.h"

#include <QPainter>

namespace quelton {

VideoSurfaceWidget::VideoSurfaceWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoSurfaceWidget::setPlayer(CompositionPlayer *player)
{
    disconnect(m_frameConnection);
    m_player = player;
    if (m_player) {
        m_frameConnection =
            connect(m_player, &CompositionPlayer::frameChanged, this, qOverload<>(&QWidget::update));
        updateSizeHint();
    }
    update();
}

QRect VideoSurfaceWidget::fittedRect(const QSize &picture, const QRect &bounds)
{
    if (picture.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    const QSize fitted = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRect(bounds.x() + (bounds.width() - fitted.width()) / 2,
                 bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void VideoSurfaceWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_player) {
        return;
    }
    const QImage picture = m_player->currentFrame(); // shares the player's pixels
    const QRect target = fittedRect(picture.size(), rect());
    if (target.isEmpty()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != picture.size());
    painter.drawImage(target, picture);
}

void VideoSurfaceWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSizeHint();
}

void VideoSurfaceWidget::updateSizeHint()
{
    if (m_player) {
        m_player->setVideoSizeHint(size() * devicePixelRatioF());
    }
}

} // namespace quelton
