#pragma once

#include "platform/Stoppable.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// Where the mail client's store lives and how its SQLite index ("Envelope
// Index") is read. Nothing here writes to the mail client's data.
namespace MailDataScanner {

namespace IndexShell {
struct Run;
}

// The error of the scan's index query; description() is what the user sees.
class MailIndexQueryError : public std::exception {
public:
    enum class Case {
        launchFailed,
        queryFailed,
        unavailable,
        timedOut,
        unreadableOutput,
        emptyIndex,
        damagedIndex,
        temporaryFolderFull,
        shellMissing,
        temporaryFolderUnusable,
        indexLocked,
        shellIsFolder,
        shellNotRunnable,
        shellNotSqlite,
    };

    static MailIndexQueryError launchFailed(const QString& launchError);
    static MailIndexQueryError queryFailed(const QString& errorOutput);
    static MailIndexQueryError unavailable();
    // The query ran past its deadline.
    static MailIndexQueryError timedOut();
    // Another connection held the index locked past the shell's busy
    // timeout: on the Mac the mail client updating it, elsewhere whatever
    // program has the copy open.
    static MailIndexQueryError indexLocked();
    static MailIndexQueryError unreadableOutput();
    // The index file itself is unusable: 0 bytes, or no database of the mail
    // client. The payload is the file's path, which the text names.
    static MailIndexQueryError emptyIndex(const QString& indexPath);
    static MailIndexQueryError damagedIndex(const QString& indexPath);
    // The temporary folder, which the text names (the payload), had no room
    // for the queries' output.
    static MailIndexQueryError temporaryFolderFull(const QString& folder);
    // No SQLite shell at the path (the payload), which the text names: the
    // index cannot be read at all. A path that TARNWICK_SQLITE3 gave is
    // named as that variable's, not as a program to install.
    static MailIndexQueryError shellMissing(const QString& shellPath);
    // What TARNWICK_SQLITE3 names (the payload) is a folder, a file that
    // cannot be started, or a program that is not the SQLite shell: the text
    // names the variable and the path, never what that program printed.
    static MailIndexQueryError shellIsFolder(const QString& shellPath);
    static MailIndexQueryError shellNotRunnable(const QString& shellPath);
    static MailIndexQueryError shellNotSqlite(const QString& shellPath);
    // No file could be made in the temporary folder (the payload) for the
    // queries' output, for the system's reason `errorNumber` (0: unknown).
    static MailIndexQueryError temporaryFolderUnusable(const QString& folder, int errorNumber = 0);

    Case errorCase() const { return case_; }
    QString payload() const { return payload_; }
    int errorNumber() const { return errorNumber_; }
    // The localized text; empty for unavailable, which never reaches the user
    // (the scan walks the folders instead).
    QString description() const;
    // The text where the error kept the accounts from being listed: no scan
    // ran, and the pages offer different ways to ask again ("重新检查" on the
    // archiving page, "重新扫描" on the scan's), so a lock or a time-out
    // names neither. Every other error reads as description().
    QString accountsDescription() const;
    // Whether only a new start of the program can mend it: what
    // TARNWICK_SQLITE3 names is read when the program starts and asked once,
    // so checking again meanwhile finds the same.
    bool mendedOnlyByANewStart() const;
    const char* what() const noexcept override;

    bool operator==(const MailIndexQueryError& other) const
    {
        return case_ == other.case_ && payload_ == other.payload_ && errorNumber_ == other.errorNumber_;
    }

private:
    MailIndexQueryError(Case errorCase, QString payload, int errorNumber = 0);

    Case case_;
    QString payload_;
    int errorNumber_ = 0;
    QByteArray what_;
};

// What a failed run of an index query tells the user. A lock held past the
// busy timeout is indexLocked, a run past its deadline timedOut; a shell that
// rejected the query gives its error text.
// Not for finished or stopped runs, which are no failures.
MailIndexQueryError indexQueryError(const IndexShell::Run& run);
// The same for a run on the index at `indexPath`; a run the shell ended with an
// error on an empty or damaged index file reports the file (emptyIndex,
// damagedIndex), never the shell's SQL error.
MailIndexQueryError indexQueryError(const IndexShell::Run& run, const QString& indexPath);

// The 13 lower-case names of trash and junk mailboxes.
const QSet<QString>& trashJunkMailboxNames();
// The 8 of them that name a trash mailbox (the other 5 name junk).
const QSet<QString>& trashMailboxNames();

// The newest "V<n>" folder of the mail folder; "V10" when there is none or the
// folder cannot be listed.
QString latestMailVersionDirectoryName(const QString& rootPath);

// <mail folder>/<newest V folder>/MailData/Envelope Index
QString envelopeIndexPath(const QString& rootPath);

// The index database file is readable by this process.
bool canReadEnvelopeIndex(const QString& rootPath);

// The identity of the index under a mail folder: a digest of the folder's
// canonical path and the index's version folder (a path would name the user
// in archive folders that may be shared). A system release that renames the
// version folder, or a home at another path, makes it another store, whose
// numbers of messages may be its own. Empty when there is no index.
QString mailIndexStoreIdentity(const QString& rootPath);

// The folder a query's temporary files go to, as the user is told of it:
// the process's private folder, or where it would be made when it could not
// be.
QString temporaryFolderShown();

// The shell's standard output cut at every line feed (a final line feed gives
// a last empty piece), or absent on any failure (a run stopped by control
// included: the handed-back run tells which). Timed.
std::optional<QStringList> runRawMultilineQuery(const QString& sql, const QString& dbPath,
    const Tasks::Control& control, IndexShell::Run* run = nullptr);

// Row ids of the mailboxes whose last URL segment names trash or junk; read
// through the SQLite library, read-only. Empty on failure.
QSet<qint64> trashAndJunkMailboxIDs(const QString& envelopeIndexPath);

// The same ids, or absent when the mailbox table cannot be read (failures go to
// the debug log): for callers that must not read a failure as "no trash".
std::optional<QSet<qint64>> readTrashAndJunkMailboxIDs(const QString& envelopeIndexPath);

// Row ids of the trash mailboxes alone (junk left in), or absent when the
// mailbox table cannot be read.
std::optional<QSet<qint64>> readTrashMailboxIDs(const QString& envelopeIndexPath);

// The largest row id of the index's messages table (a cheap measure of the
// store's size: no row is counted), read through the SQLite library; absent
// when it cannot be read (locked past the busy timeout, missing, damaged).
std::optional<qint64> indexedMessageRowEstimate(const QString& envelopeIndexPath);

// "AND m.mailbox NOT IN (1,5,9)" for the given ids in ascending order, or the
// empty text when there are none.
QString trashJunkExclusionClause(const QSet<qint64>& mailboxIDs);

// The mailboxes a scan of the given accounts reads, as a condition on the
// alias "mb" of the mailboxes table: "(mb.url LIKE '%<prefix>%' OR …)" with
// "imap://" left out of each prefix; the empty text for none (every
// mailbox, trash and junk included). Whatever is compared with what a scan
// read takes its mailboxes from here.
QString scannedMailboxesCondition(const QList<QString>& accountURLPrefixes);

} // namespace MailDataScanner
