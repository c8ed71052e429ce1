#pragma once

#include <QPainterPath>
#include <QSizeF>

namespace quelton {

// Evenly spaced parallel lines at 45° (down and to the right) over a
// rectangle of `size`, `spacing` apart across the lines; they start left of
// the rectangle and run past it, so a caller clips them to fill it.
QPainterPath hatchPath(const QSizeF &size, double spacing);

} // namespace quelton
