#pragma once

#include "platform/media/CompositionPlayer.h"

#include <QPointer>
#include <QWidget>

namespace quelton {

// Shows the player's current picture, scaled to fit with its aspect ratio
// kept, on black. It only paints: the picture is the player's own image
// (implicitly shared, never copied here), drawn straight from it; the
// surface tells the player its size so pictures are decoded no larger.
class VideoSurfaceWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VideoSurfaceWidget(QWidget *parent = nullptr);

    void setPlayer(CompositionPlayer *player);
    CompositionPlayer *player() const { return m_player; }

    // Where the picture lands inside `bounds` (empty without a picture).
    static QRect fittedRect(const QSize &picture, const QRect &bounds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateSizeHint();

    QPointer<CompositionPlayer> m_player;
    QMetaObject::Connection m_frameConnection;
};

} // namespace quelton
