#pragma once

#include "store/RecordingSegment.h"

#include <QList>

namespace quelton {

// The repairs of loaded rows that need no file: duplicate video starts and
// overlapping video rows. (Cutting rows to their files' durations needs the
// files and lives with the loader.) Audio rows pass every repair unchanged
// and in place. Only the list changes; the database is never written.
namespace RecordingRepairs {

// A row whose media type, lower-cased, contains "audio".
bool isAudioRow(const RecordingSegment &row);
// The layouts' media class: video when the media type contains "video" or
// "screen", or equals "camera".
bool isVideoClass(const RecordingSegment &row);

// Of the video rows of one display whose starts fall in the same half second,
// keeps the one that ends last (the first seen on equal ends).
QList<RecordingSegment> dropDuplicateVideoStarts(const QList<RecordingSegment> &rows);
// Cuts each video row (all displays as one sequence, by start) at the start
// of the next, then drops video rows that last 0.1 s or less.
QList<RecordingSegment> dropZeroLengthOverlaps(const QList<RecordingSegment> &rows);

// The grouping key of the duplicate repair: display id, "|", and the start in
// seconds since 2001-01-01 UTC times 2, rounded.
QString duplicateKey(const RecordingSegment &row);

} // namespace RecordingRepairs
} // namespace quelton
