#pragma once

#include <QWidget>

namespace quelton {

// A pulsing purple ring (and a faint disc) that points at the tray icon:
// each 0.85 s cycle grows both from small to large while they fade out.
class MenuBarGlowView : public QWidget
{
    Q_OBJECT
public:
    explicit MenuBarGlowView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    qint64 m_startedMs;
    int m_timer = 0;
};

} // namespace quelton
