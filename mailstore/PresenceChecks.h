#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "mailstore/IndexRowLedger.h"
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

// What an archived copy says of itself, read from its own bytes: what the
// index's row for the same message must agree with where the record alone
// cannot tell.
struct CopyEvidence {
    // LF line ends without a CR before them: each is one byte in the copy and
    // two in the size a server reports.
    qint64 bareLineEnds = 0;
    // The Subject and From header values as the copy holds them (unfolded,
    // trimmed), and whether they hold bytes above ASCII outside encoded
    // words: only such raw 8-bit text may be kept by the index as another
    // reading of the same bytes.
    QByteArray subject;
    bool subjectRaw = false;
    QByteArray from;
    bool fromRaw = false;
    // The copy's own Date header value (unfolded, trimmed); empty when it has
    // none.
    QByteArray date;
};

// The evidence of an archived copy's bytes (an RFC 822 message).
CopyEvidence copyEvidenceOf(const QByteArray& copy);

// One archived message to look for by content.
struct ContentPresenceTarget {
    // Returned on a match: an entry's id (location, U+0001, record id).
    QString key;
    QString senderAddress;  // the bare address
    QString subject;
    QDateTime date; // invalid for a message archived without a date
    qint64 size = 0; // the archived copy's byte count; 0 when not known
    // What the copy says of itself, asked at most once per check, and only
    // when a row that agrees with the record on what it can compare needs it
    // (the size a server reported, another moment, another text); absent
    // when the copy cannot be read.
    std::function<std::optional<CopyEvidence>()> copyEvidence;
    // The message it stands for (see IndexRowLedger); empty: its own.
    QString message;
    // The copy's Message-ID (normalizedMessageIdentifier); empty when it has
    // none.
    QString messageID;
};

// One candidate row of the content check.
struct MailRow {
    qint64 rowID = 0; // the index's row id of the message; unique negative when not read
    qint64 mailbox = 0; // the row id of its mailbox
    QString sender; // trimmed, ASCII letters lower-cased
    double date = 0;  // seconds since 1970, UTC
    QString subject;  // trimmed, lower-cased
    QString storedSubject; // trimmed, as the index holds it
    bool undated = false;
    qint64 size = 0; // the message's byte count as the index keeps it
};

// The first address of an address list, as the index keeps a sender: the
// text between the last "<" before the first ">" and that ">" of the first
// member that holds them; where no member does, the first member that holds
// "@". Commas and angle brackets inside quoted display names and comments do
// not count; a member without an address (a display name with a comma in it,
// unquoted) is passed over, and so is a bare address before a member with
// brackets (a display name that begins with an address and a comma).
// Trimmed, letter case kept; empty when no member holds an address.
QString firstAddressOf(const QString& list);

// A mail root's index with the clause that leaves out its trash mailboxes;
// absent when the index or the shell is missing, or when the mailboxes cannot
// be read: without the exclusion a message that is only in the trash would
// count as present. The trash holds what the user deleted there, and the
// mail client empties it by itself: an archived copy must never be deleted
// on the strength of an original in it. Junk stays in: mail the client filed
// as junk is still there, and an archived original in it must not read as
// deleted.
struct LiveIndex {
    QString path;
    QString exclusion; // " AND m.mailbox NOT IN (…)", or empty
};
std::optional<LiveIndex> liveIndexOutsideTrash(const QString& rootPath);

// The normalized forms of the targets that occur in the index outside the
// trash; empty when no target is left after normalization; absent when it
// cannot tell (no index or shell, failed query, or no Message-ID rows at all).
std::optional<QSet<QString>> liveMessageIdentifierPresence(const QString& rootPath,
                                                           const QStringList& targetMessageIdentifiers);
// Progress: total unknown (0) until the index has answered, then the index's
// Message-ID rows plus one for the query.
Tasks::Stoppable<std::optional<QSet<QString>>> liveMessageIdentifierPresence(const QString& rootPath,
    const QStringList& targetMessageIdentifiers, const Tasks::Control& control);

// One archived message to look for by its Message-ID.
struct MessageIDPresenceTarget {
    QString key; // returned when present
    QString normalizedID; // normalizedMessageIdentifier of its Message-ID
    // The message it stands for (see IndexRowLedger); empty: its own.
    QString message;
};

// The keys of the targets whose Message-ID an index row outside the trash
// holds, each on a row of its own: a row the ledger gives to another message
// is never taken, and the rows taken are claimed in it. Two archived messages
// with one Message-ID need two rows. Absent when it cannot tell (as the
// identifier check above).
Tasks::Stoppable<std::optional<QSet<QString>>>
liveMessagePresenceByMessageID(const QString& rootPath, const QList<MessageIDPresenceTarget>& targets,
                               IndexRowLedger& ledger, const Tasks::Control& control);

// The keys of the targets that an index row outside the trash confirms;
// absent when it cannot tell. A row confirms a target only on evidence of the
// same message, never on a neighbour of its sender with the same subject:
// - the same sender (ASCII letters folded on both sides, as the index's
//   LOWER folds them), the same second, a size that is the copy's byte count
//   or that count with each bare line end counted twice (the size a server
//   reported), and the same subject (a target holding the scan's placeholder
//   for no subject matches a row without one);
// - a row at another moment, at most two days away, only for a copy without a
//   usable Date header of its own (the index keeps that header's second for
//   the message itself), with a size that agrees as above, and only once no
//   target can take the row at its own second;
// - a subject, or a sender whose local part is raw 8-bit text (found by what
//   stays ASCII), that the index keeps as another text only where the copy's
//   own header holds those bytes raw, and only as one of the texts those
//   bytes read as (see RawTextReadings);
// - a target archived without a date only by an undated row of its sender
//   and subject, whose size agrees where the record knows it.
// A row whose own message file is on disk and carries a Message-ID other
// than the copy's is another message that looks alike (a second mail of the
// sender in the same second with the same subject and size), never the
// copy's original: the file's header is read only for a row about to
// confirm a target that carries a Message-ID, and only as far as a bound.
// One row never confirms two different archived messages (one record in
// several locations is one message), nor a row the ledger gives to another
// message; the rows taken are claimed in it. Rows of the same second are
// taken before rows of another moment. Integers are compared before any text.
std::optional<QSet<QString>> liveMessagePresenceByContent(const QString& rootPath,
                                                          const QList<ContentPresenceTarget>& targets);
// Progress: of the targets plus one for the query. The stop request is looked
// at between rows.
Tasks::Stoppable<std::optional<QSet<QString>>> liveMessagePresenceByContent(const QString& rootPath,
    const QList<ContentPresenceTarget>& targets, const Tasks::Control& control);
Tasks::Stoppable<std::optional<QSet<QString>>> liveMessagePresenceByContent(const QString& rootPath,
                                                                            const QList<ContentPresenceTarget>& targets,
                                                                            IndexRowLedger& ledger,
                                                                            const Tasks::Control& control);

// The Message-ID header as the index stores it, of the newest message outside
// the trash with the same normalized identifier; absent when there is
// none or it cannot tell.
std::optional<QString> liveMessageOriginalIDHeader(const QString& rootPath,
                                                   const std::optional<QString>& messageIdentifier);
// Progress: one item, the query.
Tasks::Stoppable<std::optional<QString>> liveMessageOriginalIDHeader(const QString& rootPath,
    const std::optional<QString>& messageIdentifier, const Tasks::Control& control);

// The greatest distance in seconds between a target's date (taken from the
// copy's own header) and its row's.
inline constexpr double contentPresenceWindowSeconds = 172800;

} // namespace MailDataScanner
