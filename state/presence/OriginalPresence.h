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

struct Lookup {
    QString entryID;
    std::optional<QString> normalizedID;
};

struct Inputs {
    QList<Lookup> lookups;
    QStringList messageIDs;
    // Entries without a usable Message-ID are looked up by content only.
    // Those with one are looked up by content only when the index cannot be
    // asked by Message-ID.
    QList<MailDataScanner::ContentPresenceTarget> contentTargets;
    QList<MailDataScanner::ContentPresenceTarget> fallbackContentTargets;
    // Entries that kept their original's index row: asked by it, when the
    // index they came from is the one checked; the others ways above are
    // for the rest.
    QList<MailDataScanner::IndexIdentityTarget> identityTargets;
    Statuses previous;
};

Inputs inputs(const QList<ArchivedEntry>& entries, const Statuses& previous);

// The live index as the check asks it; the system's answers come from the mail
// store reader, tests install a fake.
class Source {
public:
    virtual ~Source() = default;
    virtual std::optional<QSet<QString>> byMessageID(const QString& mailRoot, const QStringList& ids) = 0;
    virtual bool canReadIndex(const QString& mailRoot) = 0;
    // Stopped through the control (a newer check, or the entries changed).
    virtual Tasks::Stoppable<std::optional<QSet<QString>>>
    byContent(const QString& mailRoot, const QList<MailDataScanner::ContentPresenceTarget>& targets,
              const Tasks::Control& control)
        = 0;
    // The identity of the index under mailRoot (mailIndexStoreIdentity);
    // empty, the default, leaves every entry to the other questions.
    virtual QString indexStore(const QString&) { return {}; }
    virtual Tasks::Stoppable<std::optional<QSet<QString>>>
    byIndexIdentity(const QString&, const QList<MailDataScanner::IndexIdentityTarget>&, const Tasks::Control&)
    {
        return std::optional<QSet<QString>>();
    }
};

std::unique_ptr<Source> makeMailStoreSource();

struct Outcome {
    // Which questions the index answered: by Message-ID, by content, or both
    // (a library holds entries of either kind).
    enum class Path { messageID, content, both, failed };
    Path path = Path::failed;
    Statuses statuses;     // only when answered
    bool readable = false; // for failed: whether the index could be read at all
    qsizetype contentTargetsAsked = 0;
    // Originals found present, by the question that found them.
    qsizetype presentByMessageID = 0;
    qsizetype presentByContent = 0;
    qsizetype presentByIndexIdentity = 0;
    qsizetype identityTargetsAsked = 0;

    bool usedContent() const { return path == Path::content || path == Path::both; }
};

// The live check: entries that kept their original's index row by that row
// (when it is the index they came from), the others with a usable Message-ID
// by Message-ID, the rest by sender, subject and date, in one check. Entries
// the index row cannot answer for go the other ways. A failed check carries
// no statuses at all, so nothing can be mistaken for an answer; nor does one
// stopped through the control.
Outcome check(Source& source, const QString& mailRoot, const Inputs& inputs, const Tasks::Control& control = {});

// The text shown when a failed check leaves nothing to show.
QString failureMessage(bool readable);
QString failureReason(bool readable);

} // namespace OriginalPresence
