#pragma once

#include <QRectF>
#include <QString>

namespace quelton {

// One line of text found in a picture. `box` is normalised to the picture
// (0…1 of its width and height) with the origin at the lower-left corner, so
// `box.y()` is the line's bottom edge. `confidence` is 0…1.
struct RecognizedLine
{
    QString text;
    QRectF box;
    float confidence = 0;

    bool operator==(const RecognizedLine &) const = default;
};

} // namespace quelton
