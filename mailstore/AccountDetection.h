#pragma once

#include "mailstore/IndexAccess.h"
#include "mailstore/MailClientDatabase.h"
#include "platform/Stoppable.h"
#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Account detection: which accounts the mail client's store holds, with their
// addresses, schemes and local stores, in display order. Every member blocks
// on child processes of the SQLite shell and belongs off the main thread.
namespace MailDataScanner {

// The accounts of the store under the mail folder rootPath ("~/Library/Mail"),
// sorted for display; empty when the index or the SQLite shell is missing or
// nothing could be read. Prints "[Accounts]" lines as it goes.
QList<MailAccount> queryAccounts(const QString& rootPath);

// The same accounts, or Tasks::Stoppable::stopped() when control.stop was
// requested before the list was complete: the stop is looked at between the
// per-account queries, and a query running at that moment has its shell child
// ended at once. Progress: total unknown (0) while the account folders and
// the index's account ids are listed, then one item per step of each account
// found (its count, scheme, address and link) plus one for the listing.
Tasks::Stoppable<QList<MailAccount>> queryAccounts(const QString& rootPath, const Tasks::Control& control);

// What account detection found: the accounts, or why the index could not be
// read. indexError is set (and accounts empty) when the index file may be read
// but its account ids or message counts could not be: the mail client held it
// locked past the deadline ("database is locked" reads as the index being
// updated), or the shell failed on it. A view shows its description instead
// of an empty account list. An index without read access gives no error and
// no accounts, as queryAccounts does.
struct AccountDetection {
    QList<MailAccount> accounts;
    std::optional<MailIndexQueryError> indexError;
    // How an index copied while the mail client was writing was read (whole,
    // or only its main file), in the user's words; empty for any other index.
    MailClientDatabaseReading indexReading = MailClientDatabaseReading::whole;
    QString indexReadingNote;
};

// queryAccounts with the reason for an index that could not be read.
Tasks::Stoppable<AccountDetection> detectAccounts(const QString& rootPath, const Tasks::Control& control);

// Every UUID in the text, upper-cased, in order of appearance, repeats kept.
QStringList extractUUIDs(const QString& text);

// The whole text is one UUID, in any letter case.
bool isUUID(const QString& text);

// The UUIDs named in the index's mailbox urls, ascending; empty on failure
// (with `run`, handed back so that a caller can tell failure from none).
QStringList accountUUIDsFromEnvelopeIndex(const QString& envelopeIndexPath, const Tasks::Control& control,
    IndexShell::Run* run = nullptr);

// Indexed messages per UUID; every given UUID gets an entry (0 on failure).
QHash<QString, qint64> queryMessageCountPerUUID(const QStringList& uuids, const QString& envelopeIndexPath);

// "anna@mail.example.com" -> "Mail": the first piece of the domain, capitalised.
QString displayDomain(const QString& text);

// Real accounts by address (plain scalar order), each followed by the local
// stores linked to it, then the unlinked local stores.
QList<MailAccount> sortAccounts(const QList<MailAccount>& accounts);

// The label of a real account without any address found.
QString unnamedAccountLabel(const QString& uuid);

} // namespace MailDataScanner
