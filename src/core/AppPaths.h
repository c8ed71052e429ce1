#pragma once

#include <QString>

namespace quelton {

// Where Quelton keeps its files. "Application Support" is the XDG data home
// ($XDG_DATA_HOME, default ~/.local/share); the app's folder "Quelt" lies
// under it. Folders made here are created with mode 0700; the whole record
// is private.
//
// Threads: any thread; every call reads the environment afresh, so tests can
// point XDG_DATA_HOME elsewhere.
namespace AppPaths {

QString applicationSupport();
// "<Application Support>/Quelt", created when missing.
QString queltFolder();
// "<Quelt>/recordings", created when missing.
QString recordingsFolder();
QString databasePath();      // "<Quelt>/db.sqlite3"
QString modelsFolder();      // "<Quelt>/models", created when missing
QString diarizationFolder(); // "<Quelt>/diarization", created when missing
QString logFilePath();       // "<Quelt>/QueltLogs.txt"

// Creates `path` (and its parents) when missing, each made 0700 from the
// start, and restricts an existing last component to its owner (0700).
// Returns false when it could not be made.
bool ensurePrivateDirectory(const QString &path);
// Creates the file (empty) when missing, 0600 from the start, and restricts
// an existing one to its owner. Returns false when it could not be opened.
bool ensurePrivateFile(const QString &path);
// Restricts the file to its owner (0600) when it exists.
void restrictIfPresent(const QString &path);

} // namespace AppPaths
} // namespace quelton
