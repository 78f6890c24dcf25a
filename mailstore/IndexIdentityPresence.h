#pragma once

#include "mailstore/IndexRowLedger.h"
#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Whether archived messages are still in the mail client, asked of its live
// index by what that index itself held for each of them when it was archived:
// its own number of the message, else its very texts, date and size. No text
// is guessed at and no neighbour stands in for a message, so a deleted
// original is never confirmed by another message of its sender.
namespace MailDataScanner {

struct IndexIdentityTarget {
    QString key; // returned when present
    MailIndexIdentity identity;
    // The message it stands for (see IndexRowLedger); empty: its own.
    QString message;
    // One of several variants of a message archived before each variant
    // kept its own row: all of them carry the first one's, whose number,
    // sender and date are each variant's too, its size only the first's.
    bool variantOfSharedRow = false;
};

// The keys of the targets whose message the index under rootPath still holds
// outside the trash, each on a row of its own:
// - a target of this very store (its identity's store is
//   mailIndexStoreIdentity(rootPath)) by a row with its number and its sender,
//   or, without a number, by a row with its sender, subject, date and size;
//   every row that carries the number of a target of this store is its
//   message's, found or not, and is evidence for no other;
// - a target of another store (the same store after a system release renamed
//   its version folder, or read at another path) only by a row whose number,
//   sender, date and size all equal what that store kept (sender, subject,
//   date and size without a number): a number alone is that store's own;
// - variants that carry one shared row (variantOfSharedRow) by the rows that
//   hold its number, sender and date, shared among them: each of them is
//   found while those rows are as many as they are, none while fewer (which
//   one is gone cannot be told), so none is decided by the order of the list.
// The rows found are claimed in the ledger, and a row the ledger gives to
// another message is never taken: one row confirms one message. A target of
// another store that is not found says nothing; the caller asks other
// questions of it. Absent when it cannot tell; stopped when the stop request
// came before the answer was complete.
Tasks::Stoppable<std::optional<QSet<QString>>>
liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                   IndexRowLedger& ledger, const Tasks::Control& control);
// The same with a ledger of its own.
Tasks::Stoppable<std::optional<QSet<QString>>>
liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                   const Tasks::Control& control);

// Rows between two looks at the stop request in the identity check's loops.
inline constexpr qsizetype indexIdentityRowsPerLook = 256;

} // namespace MailDataScanner
