/*
 * Finds the newest index file under a mail folder, reads it by two routes and turns failed reads
 * into text for the user. The shell route, runRawMultilineQuery, runs a query through IndexShell
 * and returns lines; the Run it hands back is what indexQueryError maps to an error case. The
 * library route opens the file in this process for mailbox ids and the row estimate, and signals
 * failure by an absent value. Two builders at the end turn ids and account prefixes into SQL
 * conditions. Beyond two constant name sets nothing is kept here between calls.
 */
#include "mailstore/IndexAccess.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/MailboxURL.h"
#include "mailstore/SqliteConnection.h"
#include "mailstore/SqliteStatement.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/SqlText.h"
#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace MailDataScanner {

MailIndexQueryError::MailIndexQueryError(Case errorCase, QString payload, int errorNumber)
    : case_(errorCase)
    , payload_(std::move(payload))
    , errorNumber_(errorNumber)
{
    // what() is noexcept and returns a bare pointer, so its bytes are built once and owned by the
    // object. description() reads case_, payload_ and errorNumber_, which the initializer list has
    // already set.
    what_ = description().toUtf8();
    // The unavailable case has an empty description, yet what() should still say something in a
    // log.
    if (what_.isEmpty())
        what_ = QByteArrayLiteral("Mail index unavailable");
}

MailIndexQueryError MailIndexQueryError::launchFailed(const QString& launchError)
{
    return MailIndexQueryError(Case::launchFailed, launchError);
}

MailIndexQueryError MailIndexQueryError::queryFailed(const QString& errorOutput)
{
    return MailIndexQueryError(Case::queryFailed, errorOutput);
}

MailIndexQueryError MailIndexQueryError::unavailable()
{
    return MailIndexQueryError(Case::unavailable, {});
}

MailIndexQueryError MailIndexQueryError::timedOut()
{
    return MailIndexQueryError(Case::timedOut, {});
}

MailIndexQueryError MailIndexQueryError::indexLocked()
{
    return MailIndexQueryError(Case::indexLocked, {});
}

MailIndexQueryError MailIndexQueryError::unreadableOutput()
{
    return MailIndexQueryError(Case::unreadableOutput, {});
}

MailIndexQueryError MailIndexQueryError::emptyIndex(const QString& indexPath)
{
    return MailIndexQueryError(Case::emptyIndex, indexPath);
}

MailIndexQueryError MailIndexQueryError::damagedIndex(const QString& indexPath)
{
    return MailIndexQueryError(Case::damagedIndex, indexPath);
}

MailIndexQueryError MailIndexQueryError::temporaryFolderFull(const QString& folder)
{
    return MailIndexQueryError(Case::temporaryFolderFull, folder);
}

MailIndexQueryError MailIndexQueryError::shellMissing(const QString& shellPath)
{
    return MailIndexQueryError(Case::shellMissing, shellPath);
}

MailIndexQueryError MailIndexQueryError::shellIsFolder(const QString& shellPath)
{
    return MailIndexQueryError(Case::shellIsFolder, shellPath);
}

MailIndexQueryError MailIndexQueryError::shellNotRunnable(const QString& shellPath)
{
    return MailIndexQueryError(Case::shellNotRunnable, shellPath);
}

MailIndexQueryError MailIndexQueryError::shellNotSqlite(const QString& shellPath)
{
    return MailIndexQueryError(Case::shellNotSqlite, shellPath);
}

// The one factory that passes an error number; the others leave it 0. Equality compares the number
// too, so the same folder failing for two different system reasons gives two unequal errors.
MailIndexQueryError MailIndexQueryError::temporaryFolderUnusable(const QString& folder, int errorNumber)
{
    return MailIndexQueryError(Case::temporaryFolderUnusable, folder, errorNumber);
}

namespace {

// The variable is read when the program starts: a program named anew takes
// a new start of it.
QString namedShellRemedy()
{
    return L("本 App 要用 sqlite3 读取 Mail 索引，没有它就列不出邮箱，也不能扫描。请把 TARNWICK_SQLITE3 改成 sqlite3 "
             "程序的路径，或者去掉这个变量，然后重新打开本 App。");
}

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a new
// Case without a text. The text is built anew on each call, while what() keeps the one made at
// construction.
QString MailIndexQueryError::description() const
{
    switch (case_) {
    case Case::launchFailed:
        return L("读取 Mail 索引失败：%@", payload_);
    case Case::queryFailed:
        // indexQueryError passes an empty payload when the shell's error output was blank or not
        // valid UTF-8; the form with a colon would then end in nothing.
        if (payload_.isEmpty())
            return L("读取 Mail 索引失败，请稍后重试。");
        return L("读取 Mail 索引失败：%@", payload_);
    case Case::unavailable:
        return {};
    case Case::timedOut:
    case Case::indexLocked:
        // Only on the Mac is the mail client there to hold the index or to
        // be waited for; elsewhere the store is a copy that some other
        // program has open, and the window is told what happened.
        if (Platform::hasMailApplication())
            return L("Apple Mail 正在更新邮件索引，当前扫描已停止。请先等待 Mail 同步完成，或完全退出 Apple Mail "
                     "后再点“更新 Mail 数据”。");
        if (case_ == Case::indexLocked)
            return L("Mail 索引正被另一个程序锁住，当前扫描已停止。请先关闭正在使用这个索引的程序，然后再扫描一次。");
        return L("读取 Mail 索引超时，当前扫描已停止。请稍后再扫描一次；如果有别的程序正在使用这个索引，请先关闭它。");
    case Case::unreadableOutput:
        return L("读取 Mail 索引结果失败，请稍后重试。");
    case Case::temporaryFolderFull:
        return L("临时文件夹已满，读不出 Mail 索引的查询结果：%@。请在这个文件夹所在的磁盘上腾出空间后再试一次。",
                 payload_);
    case Case::shellMissing:
        // A program the user named is not one the system's packages install.
        if (IndexShell::shellFromEnvironment() == payload_) {
            // A value without a slash is a program name searched for in PATH, such as "sqlite3";
            // one with a slash, such as "/opt/bin/sqlite3", is a path that does not exist. The two
            // need different explanations but share the remedy.
            if (!payload_.contains(QLatin1Char('/')))
                return L("找不到 sqlite3 程序（%@）：环境变量 TARNWICK_SQLITE3 写的这个程序名，在 PATH "
                         "列出的文件夹里都找不到。",
                         payload_)
                    + namedShellRemedy();
            return L("找不到 sqlite3 程序（%@）：环境变量 TARNWICK_SQLITE3 指向的这个程序不存在。", payload_)
                + namedShellRemedy();
        }
        return L("找不到 sqlite3 程序（%@）。本 App 要用它读取 Mail 索引，没有它就列不出邮箱，也不能扫描。请先安装 "
                 "sqlite3（Debian 上：sudo apt install sqlite3），然后再试一次。",
                 payload_);
    case Case::shellIsFolder:
        return L("环境变量 TARNWICK_SQLITE3 指向的是一个文件夹（%@），不是 sqlite3 程序。", payload_)
            + namedShellRemedy();
    case Case::shellNotRunnable:
        return L("环境变量 TARNWICK_SQLITE3 指向的文件（%@）不能作为程序运行。", payload_) + namedShellRemedy();
    case Case::shellNotSqlite:
        return L("环境变量 TARNWICK_SQLITE3 指向的程序（%@）不是 SQLite 的 sqlite3 程序：问它的版本（-version），"
                 "它没有答出 SQLite 的版本号。",
                 payload_)
            + namedShellRemedy();
    case Case::temporaryFolderUnusable:
        return Platform::withSystemReason(L("无法在临时文件夹“%@”里创建文件，读不出 Mail 索引的查询结果。", payload_),
                                          errorNumber_)
            + L("请确认这个文件夹存在并且可以写入（或用 TMPDIR 指定另一个临时文件夹），然后再试一次。");
    case Case::emptyIndex:
    case Case::damagedIndex: {
        // The text is made of two halves: what is wrong with the file differs by case, while the
        // remedy below depends only on whether the mail client is on this computer.
        const QString what = case_ == Case::emptyIndex ? L("Mail 索引文件是空的：%@。", payload_)
                                                       : L("Mail 索引文件已损坏，或不是 Mail 的索引：%@。", payload_);
        // Only where the mail client is at hand can it make the index again.
        if (Platform::hasMailApplication())
            return what + L("请完全退出 Apple Mail 再重新打开，等邮件列表加载完成后再试一次。");
        return what + L("这台电脑上没有 Apple Mail：请从 Mac 重新复制完整的 Mail 数据目录，然后再试一次。");
    }
    }
    return {};
}

QString MailIndexQueryError::accountsDescription() const
{
    // Only a time-out and a lock mention the stopped scan in description(), so only these two need
    // other words here.
    if (case_ != Case::timedOut && case_ != Case::indexLocked)
        return description();
    if (Platform::hasMailApplication())
        return L("Apple Mail 正在更新邮件索引，暂时列不出邮箱。请先等待 Mail 同步完成，或完全退出 Apple Mail，"
                 "然后再试一次。");
    if (case_ == Case::indexLocked)
        return L("Mail 索引正被另一个程序锁住，列不出邮箱。请先关闭正在使用这个索引的程序，然后再试一次。");
    return L("读取 Mail 索引超时，没能列出邮箱。请稍后再试一次；如果有别的程序正在使用这个索引，请先关闭它。");
}

bool MailIndexQueryError::mendedOnlyByANewStart() const
{
    switch (case_) {
    case Case::shellIsFolder:
    case Case::shellNotRunnable:
    case Case::shellNotSqlite:
        return true;
    case Case::shellMissing:
        // The payload tells where the path came from. Only one equal to the variable's value needs
        // a new start; a missing shell at the default path can be installed while the program runs
        // and found by checking again.
        return IndexShell::shellFromEnvironment() == payload_;
    default:
        return false;
    }
}

const char* MailIndexQueryError::what() const noexcept
{
    return what_.constData();
}

// Entries must be spelled in the form normalizedMailboxName yields, because urlNamesOneOf looks up
// that form exactly. The set is made on first use and lives until the program ends, so the
// returned reference stays valid.
const QSet<QString>& trashMailboxNames()
{
    static const QSet<QString> names {
        QStringLiteral("deleted messages"), QStringLiteral("deleted items"), QStringLiteral("trash"),
        QStringLiteral("trash messages"),   QStringLiteral("bin"),           QStringLiteral("已删除邮件"),
        QStringLiteral("已删除"),           QStringLiteral("废纸篓")};
    return names;
}

// Built as a union with the trash names, so a name added there counts here as well.
const QSet<QString>& trashJunkMailboxNames()
{
    static const QSet<QString> names = trashMailboxNames()
        + QSet<QString> {QStringLiteral("junk"), QStringLiteral("junk e-mail"), QStringLiteral("spam"),
                         QStringLiteral("bulk mail"), QStringLiteral("垃圾邮件")};
    return names;
}

// Compares the numbers after the "V", not the names: of "V9", "V10" and "V10.bak" the last is
// passed over for its non-digits, and 10 beats 9 although "V9" sorts later as text.
QString latestMailVersionDirectoryName(const QString& rootPath)
{
    const QString fallback = QStringLiteral("V10");
    QDir root(rootPath);
    if (!root.exists())
        return fallback;
    // Listing order is kept (no sorting), so that of two names with the same
    // number the first listed wins.
    const QFileInfoList children = root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Kept apart from the fallback name so that "V10" does not compete as a number: a folder
    // holding only "V9" gives "V9".
    std::optional<qint64> best;
    QString bestName = fallback;
    for (const QFileInfo& child : children) {
        const QString name = child.fileName();
        if (!name.startsWith(QLatin1Char('V')))
            continue;
        const QString digits = name.mid(1);
        // The digits are checked before the conversion because toLongLong would also take a sign
        // or surrounding spaces, as in "V+10". The empty test is needed since all_of is true for
        // an empty range, which a plain "V" gives.
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        // A number too large for 64 bits clears ok and is skipped, as is an ordinary file with a
        // fitting name.
        if (!ok || !child.isDir())
            continue;
        if (!best || number > *best) {
            best = number;
            bestName = name;
        }
    }
    return bestName;
}

// Only puts the path together; whether a file is there is for the caller to test. With no version
// folder it ends in "V10/MailData/Envelope Index".
QString envelopeIndexPath(const QString& rootPath)
{
    return rootPath + QLatin1Char('/') + latestMailVersionDirectoryName(rootPath) + QStringLiteral("/MailData/Envelope Index");
}

QString mailIndexStoreIdentity(const QString& rootPath)
{
    const QString version = latestMailVersionDirectoryName(rootPath);
    // The version name falls back to "V10", so it is the test for the file that tells a folder
    // without an index.
    if (version.isEmpty() || !QFileInfo(envelopeIndexPath(rootPath)).isFile())
        return {};
    const QFileInfo root(rootPath);
    const QString canonical = root.canonicalFilePath();
    // The canonical path resolves symbolic links, so one folder reached by two routes keeps one
    // identity. Qt returns it empty when it cannot be resolved, and the absolute path stands in.
    const QString path = canonical.isEmpty() ? root.absoluteFilePath() : canonical;
    // The line feed marks where the path ends and the version begins. Changing the separator, the
    // order or the cut below would give every store a new identity.
    const QByteArray digest
        = QCryptographicHash::hash((path + QLatin1Char('\n') + version).toUtf8(), QCryptographicHash::Sha256);
    // The first 32 of 64 hex digits, which is 16 bytes of the digest.
    return QString::fromLatin1(digest.toHex().left(32));
}

QString temporaryFolderShown()
{
    const QString folder = Platform::privateTemporaryDirectory();
    return QDir::toNativeSeparators(folder.isEmpty() ? QDir::tempPath() : folder);
}

// Asks for the file's type and permissions without opening it, so true does not promise that
// SQLite can read it as a database.
bool canReadEnvelopeIndex(const QString& rootPath)
{
    const QFileInfo info(envelopeIndexPath(rootPath));
    return info.isFile() && info.isReadable();
}

// A successful query with no output gives a list of one empty string, not an empty list; "a\nb\n"
// gives "a", "b" and an empty piece. Callers have to allow for the empty piece when counting rows.
std::optional<QStringList> runRawMultilineQuery(const QString& sql, const QString& dbPath,
    const Tasks::Control& control, IndexShell::Run* handedBack)
{
    using IndexShell::Run;
    Run ownRun;
    // Writes straight into the caller's Run when there is one, so after an absent result it can be
    // passed to indexQueryError for the reason.
    Run& run = handedBack ? *handedBack : ownRun;
    run = IndexShell::runTimed({{}, sql, dbPath, QStringLiteral("brisklet-lines-"), QStringLiteral(".txt"),
        QStringLiteral("runRawMultilineQuery timed out; db=") + dbPath}, control);
    switch (run.outcome) {
    case Run::Outcome::outputFileFailed:
    case Run::Outcome::timedOut:
    case Run::Outcome::stopped:
        return std::nullopt;
    case Run::Outcome::launchFailed:
        printLine(QStringLiteral("[SQLite] 启动失败: ") + run.launchError + QStringLiteral(" | db=") + dbPath);
        return std::nullopt;
    case Run::Outcome::exitFailed:
        printLine(QStringLiteral("[SQLite] 查询失败 status=") + QString::number(run.exitStatus) + QStringLiteral(" db=")
            + dbPath + QStringLiteral(" error=")
            + IndexShell::strictUtf8(run.standardError).value_or(QString()).trimmed());
        return std::nullopt;
    case Run::Outcome::finished:
        break;
    }
    // The shell may end well and its output still be unreadable. The outcome then stays finished,
    // which indexQueryError turns into unreadableOutput.
    if (!run.outputReadable)
        return std::nullopt;
    // The shell prints a text column's bytes as the index holds them: bytes
    // that are not UTF-8 (one damaged mailbox URL) are read as replacement
    // characters, so the other rows (every account, every folder) stay.
    return QString::fromUtf8(run.output).split(QLatin1Char('\n'));
}

namespace {

// Must be called while the connection is open and before another call on it, since SQLite keeps
// only the latest error. A failed open usually still leaves a handle to ask; without one the fixed
// text is used.
QString sqliteErrorText(sqlite3* db)
{
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? QString::fromUtf8(message) : QStringLiteral("unknown sqlite error");
}

bool urlNamesOneOf(const QString& url, const QSet<QString>& names)
{
    const QString decoded = MailboxURL::percentDecoded(url).value_or(url);
    const QStringList segments = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return names.contains(normalizedMailboxName(segments.isEmpty() ? QString() : segments.last()));
}

// The row ids of the mailboxes whose URL's last segment is one of the names;
// failures go to the debug log under the caller's name.
std::optional<QSet<qint64>> readMailboxIDsNamed(const QString& envelopeIndexPath, const QSet<QString>& names,
                                                const QString& caller)
{
    QSet<qint64> ids;
    SqliteConnection db;
    const int opened = openMailClientDatabase(db, envelopeIndexPath);
    if (opened != SQLITE_OK || !db) {
        debugLog(caller + QStringLiteral(" sqlite3_open_v2 failed error=") + sqliteErrorText(db.get()));
        return std::nullopt;
    }
    // Takes the wait from the shell's deadline, so a lock is waited out here by the same measure
    // as in the shell's queries.
    sqlite3_busy_timeout(db.get(), static_cast<int>(IndexShell::busyTimeout(IndexShell::deadline()).count()));
    SqliteStatement statement(db.get(), "SELECT ROWID, url FROM mailboxes;");
    if (!statement) {
        debugLog(caller + QStringLiteral(" sqlite3_prepare_v2 failed error=") + sqliteErrorText(db.get()));
        return std::nullopt;
    }
    // Kept outside the loop because its last value tells a complete read (SQLITE_DONE) from one
    // that broke off.
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // The text is fetched before its byte count, the order SQLite advises, so the count
        // belongs to the UTF-8 form. The pointer lasts only until the next step, hence the copy
        // into a QString. A NULL url names no mailbox and is passed over.
        const unsigned char* text = sqlite3_column_text(statement.get(), 1);
        if (!text)
            continue;
        const QString url
            = QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement.get(), 1));
        if (urlNamesOneOf(url, names))
            ids.insert(sqlite3_column_int64(statement.get(), 0));
    }
    // A read cut short (a lock taken mid-way) leaves a partial list.
    if (stepped != SQLITE_DONE)
        debugLog(caller + QStringLiteral(" sqlite3_step failed error=") + sqliteErrorText(db.get()));
    // The statement ends before its connection, as SQLite does not fully close a connection that
    // still has statements. The error text was read above, while the handle was still there.
    statement.finish();
    db.reset();
    // The ids gathered so far are thrown away: a caller given a partial set would take the missing
    // trash mailboxes for ordinary ones.
    if (stepped != SQLITE_DONE)
        return std::nullopt;
    return ids;
}

} // namespace

// A failed read and a store without trash look the same here. Passed on to
// trashJunkExclusionClause, either gives no clause, so no mailbox is excluded.
QSet<qint64> trashAndJunkMailboxIDs(const QString& envelopeIndexPath)
{
    return readTrashAndJunkMailboxIDs(envelopeIndexPath).value_or(QSet<qint64>());
}

std::optional<QSet<qint64>> readTrashAndJunkMailboxIDs(const QString& envelopeIndexPath)
{
    return readMailboxIDsNamed(envelopeIndexPath, trashJunkMailboxNames(), QStringLiteral("trashAndJunkMailboxIDs"));
}

std::optional<QSet<qint64>> readTrashMailboxIDs(const QString& envelopeIndexPath)
{
    return readMailboxIDsNamed(envelopeIndexPath, trashMailboxNames(), QStringLiteral("trashMailboxIDs"));
}

MailIndexQueryError indexQueryError(const IndexShell::Run& run)
{
    using Outcome = IndexShell::Run::Outcome;
    switch (run.outcome) {
    case Outcome::launchFailed:
        return MailIndexQueryError::launchFailed(run.launchError);
    case Outcome::timedOut:
        return MailIndexQueryError::timedOut();
    case Outcome::exitFailed:
        // The shell reports a lock as an ordinary failed exit, so this is asked first; otherwise
        // the user would see SQLite's raw error text instead of advice to wait.
        if (run.endedOnALock())
            return MailIndexQueryError::indexLocked();
        return MailIndexQueryError::queryFailed(
            IndexShell::strictUtf8(run.standardError).value_or(QString()).trimmed());
    case Outcome::outputFileFailed:
        if (run.noRoom)
            return MailIndexQueryError::temporaryFolderFull(QDir::tempPath());
        return MailIndexQueryError::temporaryFolderUnusable(run.outputFolder, run.outputFileError);
    case Outcome::stopped:
    case Outcome::finished:
        break;
    }
    return MailIndexQueryError::unreadableOutput();
}

MailIndexQueryError indexQueryError(const IndexShell::Run& run, const QString& indexPath)
{
    // The file is examined only after the shell rejected the query. A lock, a time-out or a failed
    // launch says nothing about the file's content, so those keep their own error.
    if (run.outcome == IndexShell::Run::Outcome::exitFailed && !run.endedOnALock()) {
        // SQLite opens a 0-byte file as a valid empty database and then fails on the missing
        // table; the file's state gives the user the real cause instead.
        switch (indexFileState(indexPath)) {
        case IndexFileState::empty:
            return MailIndexQueryError::emptyIndex(indexPath);
        case IndexFileState::notAMailIndex:
            return MailIndexQueryError::damagedIndex(indexPath);
        // With the file missing or in order the shell's own message explains more, so the general
        // mapping below is used.
        case IndexFileState::missing:
        case IndexFileState::mailIndex:
            break;
        }
    }
    return indexQueryError(run);
}

std::optional<qint64> indexedMessageRowEstimate(const QString& envelopeIndexPath)
{
    SqliteConnection db;
    const int opened = openMailClientDatabase(db, envelopeIndexPath);
    std::optional<qint64> rows;
    if (opened == SQLITE_OK && db) {
        // Only the deadline depends on the answer: a lock is waited out for a
        // moment, not for as long as the query itself will wait.
        const auto wait = std::min(IndexShell::busyTimeout(IndexShell::deadline()), std::chrono::milliseconds(1000));
        // The shorter of the two waits applies: a busy timeout of 5000 ms is cut to 1000, one of
        // 300 stays 300.
        sqlite3_busy_timeout(db.get(), static_cast<int>(wait.count()));
        const SqliteStatement statement(db.get(), "SELECT max(ROWID) FROM messages;");
        // On an empty table max() still returns one row, holding NULL, which SQLite reads as 0;
        // the result is then 0, not absent. Gaps left by deleted rows make the value larger than
        // the real count, so it suits a deadline but not a total.
        if (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
            rows = std::max<qint64>(sqlite3_column_int64(statement.get(), 0), 0);
    }
    return rows;
}

// Starts with AND, so it can only follow an existing condition in a query that calls the messages
// table m. Once the clause is present, a row whose mailbox is NULL is left out as well, because
// NOT IN does not yield true for it.
QString trashJunkExclusionClause(const QSet<qint64>& mailboxIDs)
{
    if (mailboxIDs.isEmpty())
        return {};
    QList<qint64> sorted(mailboxIDs.begin(), mailboxIDs.end());
    // A QSet has no fixed order; sorting makes the same ids give the same SQL text each time.
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (qint64 id : sorted)
        parts << QString::number(id);
    return QStringLiteral("AND m.mailbox NOT IN (") + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Unlike the clause above it brings no leading AND, so the caller joins it and must handle the
// empty text. The outer parentheses hold the OR terms together when it is combined with other
// conditions.
QString scannedMailboxesCondition(const QList<QString>& accountURLPrefixes)
{
    if (accountURLPrefixes.isEmpty())
        return {};
    QStringList likes;
    for (QString prefix : accountURLPrefixes) {
        prefix.remove(QStringLiteral("imap://"));
        likes.append(QStringLiteral("mb.url LIKE '%") + sqlLiteralText(prefix) + QStringLiteral("%'"));
    }
    return QLatin1Char('(') + likes.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

} // namespace MailDataScanner
