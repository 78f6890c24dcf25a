#pragma once

#include "mailstore/IndexDateRows.h"
#include "records/MailAccount.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The report written at the start of every scan into
// "restore-scan-diagnostic.log": per account, year and mailbox what the index
// lists, whether the mailbox counts as trash or junk, and whether a sample of
// the message files is on disk. The writer of single lines lives with the
// other diagnostic logs (mailstore/DiagnosticLogs.h).
namespace MailDataScanner {

// Replaces the log with a new report. Never fails; blocks until written (one
// SQLite shell session, each statement bounded by the pipe runs' deadline).
void logRestoredMailDiagnostics(const QString& rootPath, const QList<MailAccount>& accounts,
                                const QStringList& selectedPrefixes);
// The same in two steps, so the slow second one can run beside the scan:
// the first replaces the log with the report's opening line, the second
// appends the rest of the report.
void beginRestoredMailDiagnostics(const QStringList& selectedPrefixes);
// It reads every message row of the index, which the year counts may take
// instead of reading them again: given back unless the shell failed to give
// them (or there was no account to report).
std::optional<IndexDateRows> logRestoredMailAccounts(const QString& rootPath, const QList<MailAccount>& accounts);

} // namespace MailDataScanner
