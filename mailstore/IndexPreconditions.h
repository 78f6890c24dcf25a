#pragma once

#include <QString>

namespace MailDataScanner {

// The first test of every index query that reports "cannot tell" or an empty
// result without starting anything: a file exists at the index path and the
// SQLite shell is an executable file.
bool indexAndShellAvailable(const QString& envelopeIndexPath);

} // namespace MailDataScanner
