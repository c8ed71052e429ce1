#pragma once

#include <QString>

namespace quelton {

// Byte counts as the user reads them: decimal units ("1.5 GB", "820 KB",
// "999 bytes"); a negative count gives a negative text. Pure; any thread.
QString formatByteCount(qint64 bytes);

// The same restricted to megabytes and gigabytes ("0.4 MB", "59.00 GB"), as
// the storage-cap progress lines print them.
QString formatByteCountMBGB(qint64 bytes);

} // namespace quelton
