#pragma once

#include <QString>

namespace quelton {

// The diagnostic log. `debugLog` does nothing unless diagnostics logging is on
// (preference "Quelt.DiagnosticsLogging"); then it prints one line
// "[<short date> <medium time>] <message>" and appends the same line to
// "Quelt/QueltLogs.txt" (created with mode 0600) on the serial queue
// "com.quelt.filelogger", so lines reach the file whole and in call order.
//
// Threads: every function here may be called from any thread. The switch is
// an atomic flag, read without a lock.

inline const QString DiagnosticsLoggingPreferenceKey = QStringLiteral("Quelt.DiagnosticsLogging");

void debugLog(const QString &message);

// Logs "🧵 [thread] <label>: isMain=<true|false> thread=<thread> qos=<priority>".
void debugLogThreadInfo(const QString &label);

// The flag; initialised from the preference on first use.
bool diagnosticsLoggingEnabled();
// What the settings window's diagnostics switch calls: makes sure the flag was
// initialised, then stores `enabled` in the flag and in the preference.
void setDiagnosticsLoggingEnabled(bool enabled);

// Blocks until every line logged before the call has been written to the
// file (for tests and shutdown).
void flushDebugLog();

// The application's version text ("0.0.0" when the build sets none).
QString appVersionString();

// Prints one progress line to the standard output (the line break is added).
void printLine(const QString &line);

// For command-line tools whose standard output holds only their results:
// from now on progress lines and diagnostic lines go to the diagnostic log
// alone (when it is on), never to the standard output.
void keepStandardOutputForResults();

} // namespace quelton
