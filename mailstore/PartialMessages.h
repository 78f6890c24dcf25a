#pragma once

#include "platform/Stoppable.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which messages the mail client downloaded only in part, as its index lists
// them: what a user needs to find them in the mail client.
namespace MailDataScanner {

struct PartialMessage {
    QString subject; // with its prefix ("Re: "); empty for none
    QString senderName; // the sender's display name, empty for none
    QString senderAddress; // empty for none
    std::optional<QDateTime> date; // UTC; none for an undated message
    QString mailboxURL;
    bool operator==(const PartialMessage&) const = default;
};

// The messages of the accounts (URL prefixes, "imap://<UUID>"; a mailbox is
// an account's when its URL holds the account part, as the year counts take
// it) dated in `year` (MessageYear, the local calendar's; MessageYear::none:
// the undated ones) that the mail client downloaded only in part, counted as
// the year counts count them: a message (by its index message id, a row
// without one on its own) of which some row has no whole message file and
// each such row has its "<row id>.partial.emlx"; trash and junk are left out.
// One entry per message, from its first such row; newest first, the undated
// last. Read through the SQLite library, read-only, with bound parameters;
// nothing is written beside the index. Absent when the index cannot be read.
Tasks::Stoppable<std::optional<QList<PartialMessage>>> partialMessages(const QString& rootPath,
                                                                       const QStringList& accountURLPrefixes, int year,
                                                                       const Tasks::Control& control);

} // namespace MailDataScanner
