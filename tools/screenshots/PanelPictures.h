#pragma once

#include <QString>

namespace quelton::screenshots {

// Draws the timeline window's panels with sample content and writes one
// PNG per panel (and per tour step) into `folder`.
void takePanelPictures(const QString &folder);

} // namespace quelton::screenshots
