#pragma once

#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The check that marks an account whose messages are largely a copy of
// another account's (the same mail synced twice, an old export, ...).
namespace MailDataScanner {

// Notes keyed by account uuid. Empty without an index or with fewer than two
// accounts. One id-set query per account, each under the runner's deadline.
QHash<QString, QString> analyzeDuplication(const QList<MailAccount>& accounts, const QString& rootPath);

// The decision itself, over the message-id sets keyed by account uuid (a
// missing set counts as empty). Prints one "[Accounts]" line per note.
QHash<QString, QString> duplicationNotes(const QList<MailAccount>& accounts,
                                         const QHash<QString, QSet<qint64>>& messageIdsByUUID);

} // namespace MailDataScanner
