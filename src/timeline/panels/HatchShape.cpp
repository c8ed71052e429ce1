#include "timeline/panels/HatchShape.h"

namespace quelton {

QPainterPath hatchPath(const QSizeF &size, double spacing)
{
    QPainterPath path;
    const double w = size.width();
    const double h = size.height();
    const double step = spacing * 1.414;
    if (!(step > 0))
        return path;
    for (double x = -h; x < w + h; x += step) {
        path.moveTo(x, 0);
        path.lineTo(x + h, h);
    }
    return path;
}

} // namespace quelton
