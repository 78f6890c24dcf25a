#pragma once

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
// original is never confirmed by another message of its sender. The values
// are only asked of the index they came from; what another store (or a copy
// of this one elsewhere) holds under the same number says nothing.
namespace MailDataScanner {

// The identity of the index under a mail folder: a digest of the folder's
// canonical path and the index's version folder (a path would name the
// user in archive folders that may be shared). Empty when there is no index.
QString mailIndexStoreIdentity(const QString& rootPath);

struct IndexIdentityTarget {
    QString key; // returned when present
    MailIndexIdentity identity;
};

// The keys of the targets whose message the index still holds outside the
// trash: a row with the target's number and its sender, or, for a target
// without a number, a row with its sender, subject, date and size exactly.
// Every target must come from the store under rootPath (the caller compares
// mailIndexStoreIdentity). Absent when it cannot tell; stopped when the stop
// request came before the answer was complete.
Tasks::Stoppable<std::optional<QSet<QString>>>
liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                   const Tasks::Control& control);

} // namespace MailDataScanner
