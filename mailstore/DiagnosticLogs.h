#pragma once

#include <QString>

// The mail store reader's two diagnostic logs in the application folder,
// "trash-plan-debug.log" and "restore-scan-diagnostic.log", one line
// "[<ISO time>] <message>" each. Neither ever fails outward.
namespace MailDataScanner {

// Appends to "trash-plan-debug.log"; when the file cannot be written the
// message goes to standard output as "[TrashPlanDebug] <message>".
void debugLog(const QString& message);

// Writes to "restore-scan-diagnostic.log": reset replaces the file. When the
// file cannot be written the message goes to standard output as
// "[RestoreScanDiagnostic] <message>".
void restoredMailDiagnosticLog(const QString& message, bool reset);

// The same as restoredMailDiagnosticLog(message, false).
void appendDiagnosticLine(const QString& message);

// One line on standard output, flushed, so tagged lines of concurrent threads
// stay whole.
void printLine(const QString& line);

} // namespace MailDataScanner
