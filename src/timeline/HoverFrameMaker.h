#pragma once

#include "store/RecordingSegment.h"

#include <QDateTime>
#include <QImage>
#include <QSize>

#include <QCoro/QCoroTask>

namespace quelton {

// The picture of a screen chunk at a moment, at most `maxSize`, decoded off
// the GUI thread; a null image when the file cannot be found or read.
QCoro::Task<QImage> makeHoverFrame(RecordingSegment segment, QDateTime date, QSize maxSize = QSize(800, 450));

} // namespace quelton
