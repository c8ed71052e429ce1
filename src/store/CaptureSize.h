#pragma once

#include <QSizeF>

namespace quelton {

// Fits a display of width x height into the maximum capture resolution,
// keeping the aspect ratio and making both sides even when it has to scale.
// A display of size 0 in either direction gives the maximum itself; one that
// already fits comes back unchanged. Pure; any thread.
QSizeF scaledCaptureSize(int maxWidth, int maxHeight, int width, int height);

} // namespace quelton
