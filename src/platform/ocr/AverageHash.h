#pragma once

#include <QImage>

#include <optional>

namespace quelton {

// The 8×8 average hash of a picture: scaled to 8×8 grey by area averaging
// (libswscale), then bit i (row-major from the top-left, bit 0 the least
// significant) is 1 when pixel i is at least the integer mean of the 64.
// Absent for an empty picture or when scaling fails.
//
// Threads: any thread.
std::optional<quint64> averageHash8x8(const QImage &image);

// The hash of an 8×8 grey picture given as 64 bytes, row by row.
quint64 averageHashOfPixels(const unsigned char pixels[64]);

} // namespace quelton
