#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>

namespace quelton {

// The dark background of the sign-in and onboarding screens: a near-black
// fill with soft coloured glows (blurred circles drawn as radial gradients).
class ScreenBackground : public QWidget
{
    Q_OBJECT
public:
    struct Glow
    {
        QColor color;   // with its opacity
        qreal diameter; // of the circle before blurring
        QPointF offset; // from the centre, y downwards
        qreal blur;     // radius
    };

    explicit ScreenBackground(QList<Glow> glows, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<Glow> m_glows;
};

} // namespace quelton
