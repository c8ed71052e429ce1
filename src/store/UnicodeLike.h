#pragma once

struct sqlite3;

namespace quelton {

// Replaces SQLite's LIKE on a connection by one that ignores letter case for
// every script (Unicode simple case folding), not only for ASCII: "ПРИВЕТ"
// LIKE '%привет%'. Wildcards and ESCAPE behave as in SQLite. Registered by
// Connection::open on every connection it opens.
bool registerUnicodeLike(sqlite3 *db);

} // namespace quelton
