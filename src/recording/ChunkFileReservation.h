#pragma once

#include <QString>

namespace quelton {

// Creates an empty chunk file for a new writer, exclusively, so no chunk ever
// overwrites another: when `path` is taken (two chunks started in the same
// second), "_2", "_3", … is put before the extension until a free name is
// found. Returns the path created. Throws std::runtime_error when the file
// cannot be created for another reason (or no free name turns up).
// Any thread.
QString reserveChunkFile(const QString &path);

} // namespace quelton
