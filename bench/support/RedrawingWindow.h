#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace quelton::bench {

// A full-screen window whose picture (colour and text) changes every second:
// what a recorder sees on a busy desktop.
class RedrawingWindow : public QWidget
{
public:
    RedrawingWindow()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start(1000);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv((m_tick * 47) % 360, 80, 230));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        for (int row = 0; row < 20; ++row) {
            painter.drawText(
                40, 60 + row * 50,
                QStringLiteral("Tick %1 — line %2 of changing text on the screen").arg(m_tick).arg(row));
        }
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

} // namespace quelton::bench
