#pragma once

#include "records/MailAccount.h"

#include <QList>
#include <QString>
#include <QStringList>

// The report written at the start of every scan into
// "restore-scan-diagnostic.log": per account, year and mailbox what the index
// lists, whether the mailbox counts as trash or junk, and whether a sample of
// the message files is on disk. The writer of single lines lives with the
// other diagnostic logs (mailstore/DiagnosticLogs.h).
namespace MailDataScanner {

// Replaces the log with a new report. Never fails; blocks until written (one
// SQLite shell run per account, no deadline).
void logRestoredMailDiagnostics(const QString& rootPath, const QList<MailAccount>& accounts,
                                const QStringList& selectedPrefixes);
// The same in two steps, so the slow second one can run beside the scan:
// the first replaces the log with the report's opening line, the second
// appends the rest of the report.
void beginRestoredMailDiagnostics(const QStringList& selectedPrefixes);
void logRestoredMailAccounts(const QString& rootPath, const QList<MailAccount>& accounts);

// The report's year of a date, as SQL: the text strftime('%Y',
// datetime(seconds, 'unixepoch')) gives for the SQL expression `seconds`,
// worked out by arithmetic for whole seconds from 1970 to 2099 (the date
// functions were most of the report's statement) and by those functions
// for any other value.
QString utcYearTextExpression(const QString& seconds);

} // namespace MailDataScanner
