#pragma once

#include <QLayout>
#include <QList>

#include <memory>

namespace quelton {

// Lays its widgets out like words in a paragraph: left to right, a new row
// when the next one would cross the right edge, `spacing` between items and
// half of it at the edges. Its height follows its width.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, double spacing = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int arrange(const QRect &rect, bool apply) const;

    double m_spacing;
    QList<QLayoutItem *> m_items; // owned: QLayout's contract
};

} // namespace quelton
