#pragma once

#include "platform/Stoppable.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Addresses of the mail client's accounts from outside the index: the system
// accounts database, then the mail client's account and mailbox property lists.
namespace MailDataScanner {

// UUID (as given) -> address, for the UUIDs that a source resolves. Never
// fails; prints "[Accounts]" lines. Blocks on the SQLite shell (within the
// pipe runs' deadline); a stop request of control ends the shell's run, and
// the caller tells the partial answer from a whole one by control.
QHash<QString, QString> queryEmailsFromAccountsDB(const QStringList& uuids, const Tasks::Control& control);

// The logged-in user's own home folder (not a sandbox or re-homed one), where
// the accounts database and the property lists are looked up.
QString realUserHomeDirectory();

// The first address-shaped part of the text.
std::optional<QString> extractEmail(const QString& text);

// extractEmail of the first text that holds an address.
std::optional<QString> firstEmail(const QStringList& texts);

} // namespace MailDataScanner
