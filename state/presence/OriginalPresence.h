#pragma once

#include "mailstore/IndexIdentityPresence.h"
#include "mailstore/PresenceChecks.h"
#include "records/CorvaneModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Whether the original of each archived message is still in the mail client,
// as the user reads it before deleting mail there. Only an answer of the mail
// client's live index makes an original "present" or "missing"; whatever the
// index cannot answer stays "unknown" (cannot tell), or keeps an answer an
// earlier check gave.
namespace OriginalPresence {

using Status = ArchivedOriginalPresenceStatus;
using Statuses = QHash<QString, Status>;

// n + "|" + the wrapping sum of FNV-1a 64 over entry id, 0x1F, Message-ID.
// Independent of the entries' order.
QString signature(const QList<ArchivedEntry>& entries);

// The Message-ID without blanks and angle brackets, letter case kept; none
// when nothing is left.
std::optional<QString> cleanMessageID(const std::optional<QString>& identifier);
bool canLocateInMail(const ArchivedEmailRecord& record);
// Why nothing can be opened in the mail client on a system without it (any
// but the Mac): the reason a disabled "在 Mail 中打开" gives.
QString noMailApplicationReason();

// The first address of a sender text as the index keeps it (a From header may
// name several; see MailDataScanner::firstAddressOf), its ASCII letters
// lower-cased as the index's LOWER folds them; empty when it names none.
QString extractEmailAddress(const QString& text);

// One archived entry and what each question of the check may ask of it.
struct Lookup {
    QString entryID;
    std::optional<QString> normalizedID;
    // What the index held for the entry's original when it was archived.
    SharedIndexIdentity identity;
    // One of several variants that carry the first one's row
    // (SameMessage::variantsOfSharedRows).
    bool variantOfSharedRow = false;
    // Absent when its sender names no address.
    std::optional<MailDataScanner::ContentPresenceTarget> content;
};

struct Inputs {
    QList<Lookup> lookups;
    Statuses previous;
    // The entries of the lookups, in their order, for telling which of them
    // are copies of one message (SameMessage); without them every entry is
    // a message of its own.
    QList<ArchivedEntry> entries;
    // Which entries hold one message (SameMessage::messagesOf), when an
    // earlier check of the same entries worked it out: one library is
    // decided once, not at every check.
    std::shared_ptr<const QStringList> messages;
};

Inputs inputs(const QList<ArchivedEntry>& entries, const Statuses& previous);

// The live index as the check asks it; the system's answers come from the mail
// store reader, tests install a fake. Each question has one form: the one the
// check asks, with the ledger of the index rows that answered, which the
// questions of one check share (one row, one archived message). A fake that
// keeps no rows may leave the ledger alone.
class Source {
public:
    using Answer = Tasks::Stoppable<std::optional<QSet<QString>>>;

    virtual ~Source() = default;
    // Whether the index can be read at all: a check that no question
    // answered says why with it.
    virtual bool canReadIndex(const QString& mailRoot) = 0;
    // The identity of the index under mailRoot (mailIndexStoreIdentity);
    // empty, the default, leaves every entry to the other questions.
    virtual QString indexStore(const QString&) { return {}; }
    // The keys present by the rows the index kept for them; targets of
    // another store than `store` (that of mailRoot) are present only where
    // found (see MailDataScanner::liveMessagePresenceByIndexIdentity). By
    // default it cannot tell.
    virtual Answer presentByIndexRows(const QString& mailRoot, const QString& store,
                                      const QList<MailDataScanner::IndexIdentityTarget>& targets,
                                      MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control);
    // The keys present by their Message-IDs.
    virtual Answer presentByMessageID(const QString& mailRoot,
                                      const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                                      MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control)
        = 0;
    // The keys present by their sender, second, size and subject. Stopped
    // through the control (a newer check, or the entries changed).
    virtual Answer presentByContent(const QString& mailRoot,
                                    const QList<MailDataScanner::ContentPresenceTarget>& targets,
                                    MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control)
        = 0;
};

std::unique_ptr<Source> makeMailStoreSource();

// The questions of the check, in the order they are asked.
enum class Road : unsigned {
    none = 0,
    indexRow = 1, // the row the index kept for the entry's original
    messageID = 2,
    content = 4, // sender, second, size and subject
};

struct Outcome {
    // The questions the index answered (Road bits); none: the check failed.
    unsigned roads = 0;
    Statuses statuses;     // only when answered
    bool readable = false; // for failed: whether the index could be read at all
    qsizetype contentTargetsAsked = 0;
    qsizetype identityTargetsAsked = 0;
    // Originals found present, by the question that found them.
    qsizetype presentByIndexIdentity = 0;
    qsizetype presentByMessageID = 0;
    qsizetype presentByContent = 0;
    // Which entries hold one message, as the check took it: kept for the
    // next check of the same entries.
    std::shared_ptr<const QStringList> messages;

    bool failed() const { return roads == 0; }
    bool answered(Road road) const { return (roads & unsigned(road)) != 0; }
    bool usedContent() const { return answered(Road::content); }
};

// The live check, its questions asked in this order, each of the entries no
// earlier question answered for, and all sharing one ledger of the index
// rows that answered, so that one row is evidence for one message only (the
// copies of one message in several locations share it, SameMessage):
// 1. the row the index kept for the entry's original: decisive for an entry
//    of the store checked (present or missing); an entry of another store
//    (a renamed version folder, a home at another path) is present where
//    its number, sender, date and size are all found, and otherwise left to
//    the questions below;
// 2. its Message-ID;
// 3. its sender, second, size and subject: for entries without a usable
//    Message-ID, and for the others when the index cannot be asked by
//    Message-ID.
// An entry of another store that keeps the index's numbers (other entries of
// it are found by theirs) and whose number is not found is missing: no row
// of another number stands for it.
// Twins that the evidence of a question fits alike, with fewer rows left than
// messages, read "unknown" whatever an earlier check said: which of them is
// gone cannot be told.
// The copies of one message in several locations read one answer: a copy no
// question answered for reads what the others were answered, and copies in
// different locations answered differently read "unknown".
// An entry no question answered for keeps an earlier answer, else "unknown".
// A failed check carries no statuses at all, so nothing can be mistaken for
// an answer; nor does one stopped through the control.
Outcome check(Source& source, const QString& mailRoot, const Inputs& inputs, const Tasks::Control& control = {});

// The text shown when a failed check leaves nothing to show.
QString failureMessage(bool readable);
QString failureReason(bool readable);

} // namespace OriginalPresence
