#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace quelton {

// A centred, word-wrapped plain-text label with the given pixel size, weight
// and style sheet, as the full-window screens use them. GUI thread only.
QLabel *makeTextLabel(const QString &text, int pixelSize, QFont::Weight weight, const QString &styleSheet,
                      QWidget *parent);

} // namespace quelton
