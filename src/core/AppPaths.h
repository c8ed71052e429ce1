#pragma once

#include <QString>

namespace quelton {

// Where Quelton keeps its files. "Application Support" is the XDG data home
// ($XDG_DATA_HOME, default ~/.local/share); the app's folder "Quelt" lies
// under it. Folders made here are created with mode 0700.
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

// Creates `path` (and its parents) when missing and restricts the last
// component to its owner (0700). Returns false when it could not be made.
bool ensurePrivateDirectory(const QString &path);

} // namespace AppPaths
} // namespace quelton
