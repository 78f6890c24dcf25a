#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <limits>
#include <optional>
#include <vector>

struct sqlite3;

// Builds a mail-client store under a temporary home, shaped like real ones:
// Library/Mail/V<n>/MailData/"Envelope Index" (SQLite, rollback journal), the
// account and mailbox folders with their .emlx files in bucket folders,
// Attachments folders, mailbox Info.plist and account plists, and
// Library/Accounts/Accounts4.sqlite.
//
//   Fixtures::MailStoreBuilder(home).version(10)
//       .account(uuid).mailbox("INBOX").message({.subject = "Hi"})
//       .build();
namespace Fixtures {

// A date column holding NULL.
inline constexpr qint64 kNullDate = std::numeric_limits<qint64>::min();

struct KitAddress {
    QString name;     // display name (addresses.comment); may be empty
    QString address;
};

struct KitAttachment {
    QString name = QStringLiteral("report.pdf");
    QByteArray content = QByteArrayLiteral("%PDF-1.4 sample attachment\n");
    QString contentType = QStringLiteral("application/pdf");
    bool inMessage = true;   // a MIME part of the message (stripped in a partial message)
    bool inIndex = true;     // a row of the index's attachments table
    bool onDisk = false;     // a file in Attachments/<row id>/<part>/ beside the message's Messages folder
};

enum class KitFileForm {
    full,     // <row id>.emlx
    partial,  // <row id>.partial.emlx, attachment bodies stripped
    none,     // no file: the message lives only on the server
};

struct KitMessage {
    std::optional<qint64> rowId;            // next free id when absent
    QString subject = QStringLiteral("Hello");
    QString subjectPrefix;                  // "Re: " …, stored apart from the subject
    KitAddress from{QStringLiteral("Sender"), QStringLiteral("sender@example.com")};
    QList<KitAddress> to{{QString(), QStringLiteral("me@example.com")}};
    QList<KitAddress> cc;
    QList<KitAddress> bcc;
    QDateTime date = QDateTime(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);
    // Index date columns in seconds since 1970; the date when absent, NULL
    // with kNullDate.
    std::optional<qint64> displayDate;
    std::optional<qint64> dateReceived;
    std::optional<qint64> dateSent;
    // Written as text into all three date columns instead, as a damaged
    // index holds them.
    std::optional<QString> dateColumnsText;
    QString body = QStringLiteral("Hello, this is a sample message.");
    bool html = false;
    QString headerCharset = QStringLiteral("utf-8");  // encoded-word charset: "utf-8", "gb2312", "big5"
    // Old mail: the subject, names and body written as raw 8-bit bytes in
    // headerCharset, which only the body's Content-Type declares; the index
    // holds the subject and sender name as those same bytes, as stores built
    // from such mail do.
    bool rawHeaders = false;
    QString messageIdHeader;                // "<…>"; made up when empty
    std::optional<qint64> messageIdHash;    // messages.message_id; derived from the header when absent
    bool inGlobalData = true;               // a message_global_data row with the header
    QList<KitAttachment> attachments;
    KitFileForm file = KitFileForm::full;
    std::optional<QByteArray> rawMessage;   // the RFC 822 bytes as they stand
    std::optional<qint64> size;             // messages.size; the message's byte count when absent
    bool read = true;
};

struct KitAccount {
    QString scheme = QStringLiteral("imap");
    QString emailAddress;                   // written into the account plist when not empty
    QString plistFileName = QStringLiteral("AccountInfo.plist");
    QString plistKey = QStringLiteral("AccountEmailAddress");
    bool createFolder = true;
};

struct KitMailbox {
    std::optional<QString> url;             // stored as given; else scheme://UUID/<percent-encoded path>
    enum class DataLayout { storeFolder, direct, none };
    DataLayout layout = DataLayout::storeFolder;  // <mbox>/<STORE-UUID>/Data, <mbox>/Data, or no folder
    QString storeUuid;                      // made up when empty
    QString infoPlistEmail;                 // "AccountEmailAddress" in the mailbox's Info.plist
};

// A row of ZACCOUNT in Library/Accounts/Accounts4.sqlite (or Accounts3.sqlite).
struct KitSystemAccount {
    qint64 pk = 0;                          // next free key when 0
    QString identifier;
    QString username;
    QString description;
    std::optional<qint64> parent;
    bool inAccounts3 = false;
};

struct BuiltMailStore {
    QString home;
    QString mailRoot;         // home/Library/Mail
    QString versionFolder;    // mailRoot/V<n>
    QString envelopeIndex;    // versionFolder/MailData/Envelope Index
    QString accountsFolder;   // home/Library/Accounts
    QHash<qint64, QString> messageFiles;       // row id -> the path the file has (or would have)
    QHash<QString, qint64> mailboxRowIds;      // url -> ROWID
    QHash<QString, QString> dataFolders;       // url -> Data folder ("" when the mailbox has none)
    qint64 messageCount = 0;
};

class MailStoreBuilder {
public:
    explicit MailStoreBuilder(QString home);

    MailStoreBuilder& version(int number);
    MailStoreBuilder& withoutMessageIdHeaderColumn();
    // Leaves the index in write-ahead-log mode with its "-wal" and "-shm"
    // files beside it, as while the mail client is running.
    MailStoreBuilder& walMode();
    // Leaves the index (and the accounts database) in write-ahead-log mode
    // with no "-wal" or "-shm" file beside it: closed cleanly, as a store
    // copied off a Mac whose mail client was not running.
    MailStoreBuilder& walModeAtRest();
    // Leaves the index in write-ahead-log mode with its tables in the main
    // file, every row only in its "-wal" file and no "-shm" beside it: a copy
    // taken while the mail client was writing.
    MailStoreBuilder& walModeCopiedMidWrite();
    // The same, but the mailboxes and the first `messagesInMainFile` messages
    // are in the main file and only the later ones in the "-wal" file: a main
    // file that alone still lists the accounts, with fewer messages.
    MailStoreBuilder& walModeCopiedMidWrite(int messagesInMainFile);
    MailStoreBuilder& firstRowId(qint64 rowId);
    // Selects the account for the mailboxes that follow; the options of an
    // account given again are those of its first mention.
    MailStoreBuilder& account(const QString& uuid, const KitAccount& options = {});
    // Selects the mailbox ("INBOX", "Work/Reports", "工作") of the current
    // account for the messages that follow; a path given again selects the
    // mailbox made first.
    MailStoreBuilder& mailbox(const QString& path, const KitMailbox& options = {});
    MailStoreBuilder& message(const KitMessage& message);
    // count messages made one at a time while the store is written, so large
    // stores need little memory.
    MailStoreBuilder& messages(int count, std::function<KitMessage(int)> make);
    MailStoreBuilder& systemAccount(const KitSystemAccount& row);

    // Writes everything; throws std::runtime_error when a file or row cannot be
    // written (a test then fails with that message).
    BuiltMailStore build();

private:
    struct Mailbox {
        QString accountUuid;
        QString path;
        KitMailbox options;
        QString scheme;
    };
    struct Pending {
        int mailbox = -1;
        std::optional<KitMessage> single;
        int count = 0;
        std::function<KitMessage(int)> make;
    };

    QString home_;
    int version_ = 10;
    bool messageIdHeaderColumn_ = true;
    bool walMode_ = false;
    bool walAtRest_ = false;
    bool walMidWrite_ = false;
    // Messages written before the log is entered (none: it is entered first).
    std::optional<int> messagesBeforeLog_;
    qint64 nextRowId_ = 1;
    QString currentAccount_;
    QHash<QString, KitAccount> accounts_;
    QList<QString> accountOrder_;
    QList<Mailbox> mailboxes_;
    int currentMailbox_ = -1;
    std::vector<Pending> pending_;
    QList<KitSystemAccount> systemAccounts_;
};

// Holds an exclusive lock on an index (rollback journal) for its lifetime, as
// the mail client does while it rewrites the index: readers then fail with
// "database is locked".
class IndexWriteLock {
public:
    explicit IndexWriteLock(const QString& envelopeIndex);
    ~IndexWriteLock();
    IndexWriteLock(const IndexWriteLock&) = delete;
    IndexWriteLock& operator=(const IndexWriteLock&) = delete;

private:
    ::sqlite3* db_ = nullptr;
};

// An IndexWriteLock that a thread of its own releases after `hold`, as the
// mail client ends a short write; the destructor waits for the release.
class BriefIndexWriteLock {
public:
    BriefIndexWriteLock(const QString& envelopeIndex, std::chrono::milliseconds hold);
    ~BriefIndexWriteLock();
    BriefIndexWriteLock(const BriefIndexWriteLock&) = delete;
    BriefIndexWriteLock& operator=(const BriefIndexWriteLock&) = delete;

private:
    std::unique_ptr<IndexWriteLock> lock_;
    std::thread release_;
};

// Writes the message file of an index row whose message the mail client
// never downloaded (KitFileForm::none) or downloaded in part (the part is
// replaced by the whole), as the mail client does when it downloads it;
// `message` is the one the row was made from.
void downloadMessage(const BuiltMailStore& store, qint64 rowId, const KitMessage& message);

// Deletes these messages' index rows, as the mail client does when the user
// deletes them for good; returns how many went.
int removeIndexedMessages(const QString& envelopeIndex, const QList<qint64>& rowIds);
// Runs SQL on the index, for what the builder does not make (a text where a
// date or an id should be); throws std::runtime_error when it fails.
void changeIndex(const QString& envelopeIndex, const QString& sql);
// The row id a message file is named by ("…/61790.partial.emlx" → 61790); 0
// for another name.
qint64 rowIdOfMessageFile(const QString& path);

// The RFC 822 bytes the kit writes for a message (without the .emlx frame).
QByteArray rfc822Message(const KitMessage& message, bool partial = false);

// The .emlx frame: byte-count line, the message, the XML plist trailer.
QByteArray emlxFile(const QByteArray& rfc822, const QDateTime& received);

// "3/2/1" for 123456; "" below 1000. Written apart from the reader's own
// rule on purpose, so a fault there cannot hide behind the kit.
QString bucketPath(qint64 rowId);

// A fresh upper-case UUID without braces.
QString newUuid();

} // namespace Fixtures
