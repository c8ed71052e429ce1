#include "app/TextLabel.h"

namespace quelton {

QLabel *makeTextLabel(const QString &text, int pixelSize, QFont::Weight weight, const QString &styleSheet,
                      QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(styleSheet);
    return label;
}

} // namespace quelton
