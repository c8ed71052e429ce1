#pragma once

#include <QWidget>

namespace quelton {

// The storage usage bar: a grey track with a fill of the used share in the
// colour of its level.
class UsageBar : public QWidget
{
    Q_OBJECT
public:
    explicit UsageBar(QWidget *parent = nullptr);

    void setUsage(double fraction, const QColor &color);
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
    QColor m_color;
};

} // namespace quelton
