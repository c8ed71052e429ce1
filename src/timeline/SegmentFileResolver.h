#pragma once

#include "store/RecordingSegment.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quelton {

// Finds a row's chunk file on disk. Candidates, first found wins:
//  1. the recordings folder with `filePath` appended (a bare file name, or a
//     relative path with sub-folders);
//  2. `filePath` itself when it is absolute;
//  3. <recordings folder>/<yyyy/MM/dd in UTC>/<file name> for the row's
//     start, its end and `now`, in that order.
// Every candidate must lie inside the recordings folder: a path that leaves
// it ("..", an absolute path elsewhere, a link pointing out) is never
// opened, and the row is reported with a log line instead.
//
// Threads: any thread; no state.
namespace SegmentFileResolver {

// `recordingsFolder` empty means the app's own folder (AppPaths).
std::optional<QString> resolve(const RecordingSegment &segment, const QDateTime &now,
                               const QString &recordingsFolder = {});

// Whether `path` lies inside `folder` once both are resolved (links followed).
bool isInside(const QString &path, const QString &folder);

} // namespace SegmentFileResolver
} // namespace quelton
