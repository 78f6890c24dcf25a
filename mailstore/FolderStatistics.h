#pragma once

#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Stoppable.h"

#include <optional>

// Folder lists per account and the oldest indexed year, read from the mail
// client's index through the SQLite shell. The stoppable forms give the same
// answers, or Tasks::Stoppable::stopped() when control.stop was requested
// before the answer was complete (the shell child is ended at once); their
// progress is one item, the query.
namespace MailDataScanner {

// Account key (the mailbox url's host, the account UUID) -> its own mailboxes
// with their message counts, most messages first; standard mailboxes (inbox,
// sent, trash, …) left out. Empty when the index cannot be read.
QHash<QString, QList<FolderInfo>> queryFoldersByAccount(const QString& rootPath);
Tasks::Stoppable<QHash<QString, QList<FolderInfo>>> queryFoldersByAccount(const QString& rootPath,
    const Tasks::Control& control);

// The folder lists from the lines "hex(url)|count" of the folder query: a URL
// is printed in hexadecimal, so that no text of it can make up a line or a
// field.
QHash<QString, QList<FolderInfo>> foldersFromQueryLines(const QStringList& lines);

// The year (MessageYear, the local calendar's) of the oldest dated message;
// absent when it cannot be found.
// Bounded by the pipe runs' deadline.
std::optional<int> queryOldestIndexedYear(const QString& rootPath);
Tasks::Stoppable<std::optional<int>> queryOldestIndexedYear(const QString& rootPath, const Tasks::Control& control);

// Trimmed, lower-cased, one trailing ".mbox" removed, trimmed again.
QString normalizedMailboxName(const QString& name);

// The 15 lower-case names of standard mailboxes the folder lists leave out.
const QStringList& standardMailboxNames();

} // namespace MailDataScanner
