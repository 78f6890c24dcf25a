#pragma once

#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Folder lists per account and the oldest indexed year, read from the mail
// client's index through the SQLite shell.
namespace MailDataScanner {

// Account key (the mailbox url's host, the account UUID) -> its own mailboxes
// with their message counts, most messages first; standard mailboxes (inbox,
// sent, trash, …) left out. Empty when the index cannot be read.
QHash<QString, QList<FolderInfo>> queryFoldersByAccount(const QString& rootPath);

// The folder lists from the lines "url|count" of the folder query.
QHash<QString, QList<FolderInfo>> foldersFromQueryLines(const QStringList& lines);

// The UTC year of the oldest dated message; absent when it cannot be found.
// No deadline: blocks until the shell exits.
std::optional<int> queryOldestIndexedYear(const QString& rootPath);

// Trimmed, lower-cased, one trailing ".mbox" removed, trimmed again.
QString normalizedMailboxName(const QString& name);

// The 15 lower-case names of standard mailboxes the folder lists leave out.
const QStringList& standardMailboxNames();

} // namespace MailDataScanner
