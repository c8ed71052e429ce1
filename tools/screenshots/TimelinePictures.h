#pragma once

#include <QString>

namespace quelton {
class AppDelegate;
}

namespace quelton::screenshots {

// Records a few sample screen chunks and a meeting into the app's store,
// opens the timeline window on them and writes its picture (with a hover
// preview) into `folder`.
void takeTimelinePictures(AppDelegate &delegate, const QString &folder);

} // namespace quelton::screenshots
