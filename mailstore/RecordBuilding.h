#pragma once

#include "mailstore/IndexedMessages.h"
#include "mailstore/ScanTypes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace MailAttachmentFileLocator {
struct Index;
}
namespace MailWorkerClient {
class Session;
}

namespace MailDataScanner {

// The outcome of one message file in a scan.
struct ParseOutcome {
    enum class Kind { record, skippedByYear, noAttachment };
    Kind kind = Kind::noAttachment;
    std::optional<MailMessageRecord> record;

    static ParseOutcome made(MailMessageRecord record) { return {Kind::record, std::move(record)}; }
    static ParseOutcome skippedByYear() { return {Kind::skippedByYear, std::nullopt}; }
    static ParseOutcome noAttachment() { return {Kind::noAttachment, std::nullopt}; }
    bool operator==(const ParseOutcome&) const = default;
};

// An image whose size is unknown or below 500 000 bytes.
bool isSmallInlineImage(const QString& fileName, std::optional<qint64> fileSize);

// The file's size on disk; nothing when it cannot be read.
std::optional<qint64> fileSizeOnDisk(const QString& path);

// What a record from an index row takes from the row's mailbox URL alone:
// the mailbox name and the account (prefix and name), if one matches.
struct MailboxFacts {
    QString mailbox;
    std::optional<std::pair<QString, QString>> account;
    // The identity of the index the rows come from (mailIndexStoreIdentity);
    // a record keeps its row's identity only with it.
    QString indexStore;
};
MailboxFacts mailboxFacts(const QString& mailboxURL, const QMap<QString, QString>& accountNamesByPrefix);

// Index mode: the record of a message file from its index row and the
// attachment files beside it; the message file itself is not read. A scan
// passes the facts of the row's mailbox, worked out once per mailbox;
// without them they are worked out from the row.
ParseOutcome parseIndexedMessage(const QString& fileURL, const QString& rootURL,
    const IndexedMessageCandidate& candidate, const std::optional<QStringList>& indexedAttachmentNames,
    const MailAttachmentFileLocator::Index& attachmentIndex, const QMap<QString, QString>& accountNamesByPrefix,
    ScanTimingMetrics* timing, const MailboxFacts* mailbox = nullptr);

// The subject of a record whose message has none.
QString noSubjectPlaceholder();

MailMessageRecord recordFromCandidate(const IndexedMessageCandidate& candidate, const QString& fileURL,
    QList<MailAttachmentRecord> attachments, const QMap<QString, QString>& accountNamesByPrefix,
    const MailboxFacts* mailbox = nullptr);

// Walk mode: reads the first 512 KiB of the file. Throws the read error.
ParseOutcome parseMessage(const QString& fileURL, const QString& rootURL, std::optional<int> maximumYear,
    const MailAttachmentFileLocator::Index* attachmentIndex, const std::optional<QStringList>& indexedAttachmentNames,
    const QMap<QString, QString>& accountNamesByPrefix, ScanTimingMetrics* timing, MailWorkerClient::Session* mailWorker);

// Walk mode: the date and account of a message, by the rules a listed
// message's are taken by, from the header of its file alone; nothing is
// listed from it. The date is nothing when it cannot be read. Throws the
// read error.
struct MessageDateAndAccount {
    std::optional<QDateTime> date;
    std::optional<QString> accountIdentifier;
};
MessageDateAndAccount messageDateAndAccount(const QString& fileURL, const QMap<QString, QString>& accountNamesByPrefix);

// The attachments of a message found by walking the folders: attachment
// folder files, else (with an attachment marker) the worker's list, else the
// names in the message text.
QList<MailAttachmentRecord> resolvedAttachments(const QString& fileURL, const QString& mimeText,
    const MailAttachmentFileLocator::Index* attachmentIndex, ScanTimingMetrics* timing,
    MailWorkerClient::Session* mailWorker);

bool importedMailboxFlag(const QString& fileURL);
// The innermost enclosing folder with the extension "mbox".
std::optional<QString> mailboxURL(const QString& fileURL);

} // namespace MailDataScanner
