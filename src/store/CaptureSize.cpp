#include "CaptureSize.h"

namespace quelton {

QSizeF scaledCaptureSize(int maxWidth, int maxHeight, int width, int height)
{
    if (width < 1 || height < 1)
        return QSizeF(maxWidth, maxHeight);
    const double w = width;
    const double h = height;
    if (w <= maxWidth && h <= maxHeight)
        return QSizeF(w, h);
    const double scale = std::min(maxWidth / w, maxHeight / h);
    // Truncate toward zero, then drop to even: encoders want even sides.
    auto newWidth = static_cast<qint64>(scale * w);
    auto newHeight = static_cast<qint64>(scale * h);
    newWidth -= newWidth % 2;
    newHeight -= newHeight % 2;
    return QSizeF(static_cast<double>(newWidth), static_cast<double>(newHeight));
}

} // namespace quelton
