#pragma once

#include "support/MailStoreBuilder.h"

#include <QHash>
#include <QList>
#include <QString>

// The mail a long-used account holds beside the ordinary kind: messages
// without a subject, junk mail kept in "Junk", in most years index rows whose
// message the mail client never downloaded (only on the server) or downloaded
// in part (its attachments left on the server), years of which only junk mail
// is kept, and a few rows whose dates are NULL, negative or text.
namespace Fixtures {

struct LongUsedMailPlan {
    QString address; // the account's own address
    QString mailbox = QStringLiteral("INBOX"); // the subjectless, server-only and undated mail
    QList<int> years; // one subjectless and one junk message each
    QList<int> serverOnlyYears; // these get `serverOnlyPerYear` rows never downloaded
    int serverOnlyPerYear = 3;
    // These get `partialPerYear` messages downloaded in part ("<row>.partial.emlx").
    QList<int> partialYears;
    int partialPerYear = 2;
    // Years of which the account holds nothing but one junk message.
    QList<int> junkOnlyYears;
    // The server-only rows' ids run from here, so that a test can download
    // them later; far above the other rows, as in long-used stores.
    qint64 firstServerOnlyRowId = 900000;
    bool undatedRows = true;
    qint64 firstPartialRowId = 800000;
};

struct LongUsedMail {
    QHash<qint64, KitMessage> serverOnly; // by row id, as written into the index
    QHash<int, int> serverOnlyByYear; // their number per year
    QHash<qint64, KitMessage> partial; // by row id, downloaded in part
    QHash<int, int> partialByYear;
};

// Adds the plan's mail to the builder's current account; the mailbox that
// was current is current again afterwards only if the caller selects it.
LongUsedMail addLongUsedMail(MailStoreBuilder& builder, const LongUsedMailPlan& plan);

// Downloads every server-only message of `mail`, as the mail client does
// when the user asks it to keep all mail on this machine.
void downloadServerOnlyMail(const BuiltMailStore& store, const LongUsedMail& mail);
// Downloads in full every message of `mail` that was downloaded in part, as
// the mail client does when the user opens it.
void downloadPartialMail(const BuiltMailStore& store, const LongUsedMail& mail);

} // namespace Fixtures
