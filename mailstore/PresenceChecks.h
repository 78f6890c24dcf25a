#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/Stoppable.h"

#include <functional>
#include <optional>

// Which archived messages the mail client still holds, asked of its live
// index (trash mailboxes count as gone, so an index whose trash mailboxes
// cannot be read gives no answer; junk mailboxes count as held, their mail
// being still there). An absent result means "cannot tell" and must never be
// read as "none present": the user decides from these answers what is safe to
// delete. All calls block on one SQLite
// shell process (bounded by the pipe runs' deadline) and keep no state.
//
// Each check also comes in a stoppable form taking a Tasks::Control: the same
// answer, or Tasks::Stoppable::stopped() when the stop request came before
// the answer was complete (the shell child is ended at once; a stopped check
// never passes as "cannot tell" nor as "none present").
namespace MailDataScanner {

// One archived message to look for by content.
struct ContentPresenceTarget {
    QString key;            // returned on a match
    QString senderAddress;  // the bare address
    QString subject;
    QDateTime date; // invalid for a message archived without a date
    qint64 size = 0; // the archived copy's byte count; 0 when not known
    // The copy's line ends (LF), read from the copy only when a row agrees
    // with the target on all but the index's form of the size; absent when
    // the copy cannot be read. May be empty.
    std::function<std::optional<qint64>()> copyLineEnds;
};

// One candidate row of the content check.
struct MailRow {
    QString sender;   // trimmed, lower-cased
    double date = 0;  // seconds since 1970, UTC
    QString subject;  // trimmed, lower-cased
    QString storedSubject; // trimmed, as the index holds it
    bool undated = false;
    qint64 size = 0; // the message's byte count as the index keeps it
};

// The normalized forms of the targets that occur in the index outside the
// trash; empty when no target is left after normalization; absent when it
// cannot tell (no index or shell, failed query, or no Message-ID rows at all).
std::optional<QSet<QString>> liveMessageIdentifierPresence(const QString& rootPath,
                                                           const QStringList& targetMessageIdentifiers);
// Progress: total unknown (0) until the index has answered, then the index's
// Message-ID rows plus one for the query.
Tasks::Stoppable<std::optional<QSet<QString>>> liveMessageIdentifierPresence(const QString& rootPath,
    const QStringList& targetMessageIdentifiers, const Tasks::Control& control);

// The keys of the targets that an index row outside the trash matches by
// sender, subject and a date at most two days away; absent when it cannot
// tell. A target holding the scan's placeholder for no subject matches a row
// without a subject. A subject written as raw 8-bit bytes is read one way
// here and another by the mail client (replacement characters, Latin-1, a
// guess of its own), and so may an address with a raw 8-bit local part:
// where the two texts are one run of bytes read two ways (see
// RawTextReadings), the row matches when the date agrees to the second and
// the index's size is the copy's byte count, or that count with each line end
// counted twice (the size the server reported). Two clean texts that differ
// are two messages.
std::optional<QSet<QString>> liveMessagePresenceByContent(const QString& rootPath,
                                                          const QList<ContentPresenceTarget>& targets);
// Progress: of the targets plus one for the query.
Tasks::Stoppable<std::optional<QSet<QString>>> liveMessagePresenceByContent(const QString& rootPath,
    const QList<ContentPresenceTarget>& targets, const Tasks::Control& control);

// The Message-ID header as the index stores it, of the newest message outside
// the trash with the same normalized identifier; absent when there is
// none or it cannot tell.
std::optional<QString> liveMessageOriginalIDHeader(const QString& rootPath,
                                                   const std::optional<QString>& messageIdentifier);
// Progress: one item, the query.
Tasks::Stoppable<std::optional<QString>> liveMessageOriginalIDHeader(const QString& rootPath,
    const std::optional<QString>& messageIdentifier, const Tasks::Control& control);

// The greatest distance in seconds between a target's date and its row's.
inline constexpr double contentPresenceWindowSeconds = 172800;

} // namespace MailDataScanner
