#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quelton {

// Our own small SVG symbols (resources/icons), drawn in one colour.
// Threads: the GUI thread.
namespace Icons {

// The symbol `name` (e.g. "mic.fill") at `pixelSize`, painted in `color`.
QPixmap symbol(const QString &name, const QColor &color, int pixelSize);
QIcon symbolIcon(const QString &name, const QColor &color, int pixelSize = 22);
// The application's own icon.
QIcon appIcon();

} // namespace Icons
} // namespace quelton
