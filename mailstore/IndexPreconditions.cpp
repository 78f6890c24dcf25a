#include "mailstore/IndexPreconditions.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"

#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/SqliteConnection.h"
#include "mailstore/SqliteStatement.h"
#include "platform/RegularFileRead.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <sqlite3.h>

#include <mutex>

namespace MailDataScanner {

bool indexAndShellAvailable(const QString& envelopeIndexPath)
{
    return QFileInfo::exists(envelopeIndexPath) && !unusableShell();
}

namespace {

// "3.40.1 2022-12-28 14:03:47 df5c…": the version, then the date of its source.
bool isSqliteVersionLine(const QByteArray& output)
{
    static const QRegularExpression versionLine(QStringLiteral("^3\\.\\d+(\\.\\d+)* \\d{4}-\\d{2}-\\d{2} "));
    const QByteArray firstLine = output.left(output.indexOf('\n'));
    return versionLine.match(QString::fromUtf8(firstLine)).hasMatch();
}

// What the program the user named is, asked of the file and then of the
// program itself. Its output is never shown: another program's usage text
// would only hide what is wrong.
std::optional<MailIndexQueryError> namedShellProblem(const QString& path)
{
    // A command PATH does not hold: no file of that name in the current folder stands in for it.
    if (!path.contains(QLatin1Char('/')))
        return MailIndexQueryError::shellMissing(path);
    const QFileInfo shell(path);
    if (!shell.exists())
        return MailIndexQueryError::shellMissing(path);
    if (shell.isDir())
        return MailIndexQueryError::shellIsFolder(path);
    if (!shell.isFile() || !shell.isExecutable())
        return MailIndexQueryError::shellNotRunnable(path);
    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("-version")});
    process.setStandardInputFile(QProcess::nullDevice());
    const int limit = static_cast<int>(IndexShell::deadline().count());
    process.start();
    if (!process.waitForStarted(limit)) {
        process.kill();
        process.waitForFinished(-1);
        return MailIndexQueryError::shellNotRunnable(path);
    }
    if (!process.waitForFinished(limit)) {
        process.kill();
        process.waitForFinished(-1);
        return MailIndexQueryError::shellNotSqlite(path);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !isSqliteVersionLine(process.readAllStandardOutput()))
        return MailIndexQueryError::shellNotSqlite(path);
    return std::nullopt;
}

std::mutex namedShellMutex;
QHash<QString, std::optional<MailIndexQueryError>> namedShellVerdicts;

} // namespace

std::optional<MailIndexQueryError> unusableShell()
{
    const QString path = IndexShell::shellPath();
    // The program the system's package installs, or a test's stand-in, is
    // taken for what it is; only whether it is there is asked each time, so
    // that installing it needs no restart.
    if (IndexShell::shellFromEnvironment() != path) {
        const QFileInfo shell(path);
        if (shell.isFile() && shell.isExecutable())
            return std::nullopt;
        return MailIndexQueryError::shellMissing(path);
    }
    const std::lock_guard lock(namedShellMutex);
    const auto known = namedShellVerdicts.constFind(path);
    if (known != namedShellVerdicts.cend())
        return *known;
    const std::optional<MailIndexQueryError> verdict = namedShellProblem(path);
    namedShellVerdicts.insert(path, verdict);
    return verdict;
}

namespace {

bool saysNotADatabase(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

IndexFileState indexFileState(const QString& envelopeIndexPath)
{
    const QFileInfo info(envelopeIndexPath);
    if (!info.exists())
        return IndexFileState::missing;
    // A folder, a FIFO or a device where the file should be is never opened:
    // opening a FIFO would wait for a writer.
    if (!info.isFile())
        return IndexFileState::notAMailIndex;
    if (info.size() == 0)
        return IndexFileState::empty;
    SqliteConnection db;
    const int opened = openMailClientDatabase(db, envelopeIndexPath);
    IndexFileState state = IndexFileState::mailIndex;
    if (opened == SQLITE_OK && db) {
        // A lock is waited out only for a moment: this only explains a failure.
        sqlite3_busy_timeout(db.get(), 1000);
        const SqliteStatement statement(db.get(),
                                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                        "AND name IN ('messages', 'mailboxes');");
        if (!statement) {
            if (saysNotADatabase(sqlite3_extended_errcode(db.get())))
                state = IndexFileState::notAMailIndex;
        } else if (const int stepped = sqlite3_step(statement.get()); stepped == SQLITE_ROW) {
            if (sqlite3_column_int(statement.get(), 0) < 2)
                state = IndexFileState::notAMailIndex;
        } else if (saysNotADatabase(stepped)) {
            state = IndexFileState::notAMailIndex;
        }
    }
    return state;
}

std::optional<MailIndexStamp> indexStamp(const QString& envelopeIndexPath)
{
    const RegularFileRead::FileIdentity index = RegularFileRead::identityAt(envelopeIndexPath);
    if (index.size < 0)
        return std::nullopt;
    MailIndexStamp stamp {index.modifiedNs, index.size, 0, 0};
    const RegularFileRead::FileIdentity log = RegularFileRead::identityAt(envelopeIndexPath + QStringLiteral("-wal"));
    if (log.size > 0) {
        stamp.logModified = log.modifiedNs;
        stamp.logSize = log.size;
    }
    return stamp;
}

namespace {

// The index opened for a reading of what a scan reads, as every reading of
// it is opened; false where there is none to read.
bool openForContent(SqliteConnection& db, const QString& envelopeIndexPath)
{
    // A FIFO or a folder where the index should be is never opened.
    if (RegularFileRead::identityAt(envelopeIndexPath).size <= 0)
        return false;
    if (openMailClientDatabase(db, envelopeIndexPath) != SQLITE_OK || !db)
        return false;
    // A lock is waited out only for a moment: without an answer the stamp decides.
    sqlite3_busy_timeout(db.get(), 1000);
    return true;
}

// One column's value, with its type, so that no two rows of different values
// feed the same bytes (a text "12" and the number 12, a missing value and 0).
// The bytes are gathered and handed to the digest a stretch at a time: its
// answer does not depend on how its input is cut, and a call per piece of a
// column costs more than hashing the piece.
void addColumn(QByteArray& bytes, sqlite3_stmt* statement, int column)
{
    const int type = sqlite3_column_type(statement, column);
    bytes.append(char(type));
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        // Dates and sizes the scan reads as whole numbers are compared as such.
        const qint64 value = qToLittleEndian(sqlite3_column_int64(statement, column));
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const char* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int length = sqlite3_column_bytes(statement, column);
        const qint64 size = qToLittleEndian(qint64(length));
        bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes.append(text, length);
    }
}

// Hands what was gathered to the digest once there is enough of it, or at the end.
void feed(QCryptographicHash& digest, QByteArray& bytes, bool evenFew = false)
{
    constexpr qsizetype stretch = 64 * 1024;
    if (bytes.size() < stretch && !evenFew)
        return;
    digest.addData(bytes);
    bytes.resize(0);
}

} // namespace

std::optional<QString> indexContentDigest(const QString& envelopeIndexPath, const QList<QString>& accountURLPrefixes)
{
    return IndexContentDigestReading(envelopeIndexPath, accountURLPrefixes).finish();
}

struct IndexContentDigestReading::Reading {
    SqliteConnection db;
    QString where;
    std::optional<SqliteStatement> messages;
    int stepped = SQLITE_DONE;
    QCryptographicHash digest {QCryptographicHash::Sha256};
    QByteArray bytes;
    QSet<qint64> mailboxesRead;
    qint64 lastMailbox = 0;

    // The row the statement stands on.
    void addMessageRow()
    {
        sqlite3_stmt* const row = messages->get();
        for (int column = 0; column < 8; ++column)
            addColumn(bytes, row, column);
        feed(digest, bytes);
        // Rows of one mailbox mostly follow each other.
        const qint64 mailbox = sqlite3_column_int64(row, 1);
        if (mailbox != lastMailbox || mailboxesRead.isEmpty()) {
            mailboxesRead.insert(mailbox);
            lastMailbox = mailbox;
        }
    }
};

IndexContentDigestReading::IndexContentDigestReading(const QString& envelopeIndexPath,
                                                     const QList<QString>& accountURLPrefixes)
{
    auto reading = std::make_unique<Reading>();
    if (!openForContent(reading->db, envelopeIndexPath))
        return;
    const QString condition = scannedMailboxesCondition(accountURLPrefixes);
    reading->where = condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition;
    // The columns of each message row that the scan's query reads from the
    // row itself (which row, its mailbox, date and size, and the subject,
    // sender and Message-ID it points to), in row order.
    const QByteArray messagesSQL
        = (QStringLiteral("SELECT m.ROWID, m.mailbox, ") + indexDateSecondsSQL()
           + QStringLiteral(", m.size, m.subject, m.subject_prefix, m.sender, m.message_id FROM messages m "
                            "JOIN mailboxes mb ON mb.ROWID = m.mailbox")
           + reading->where + QStringLiteral(" ORDER BY m.ROWID;"))
              .toUtf8();
    // Both statements read within one transaction, whose moment the first
    // row read fixes: what is written after it is not in the digest.
    if (sqlite3_exec(reading->db.get(), "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    reading->messages.emplace(reading->db.get(), messagesSQL.constData());
    if (!*reading->messages)
        return;
    reading->bytes.reserve(80 * 1024);
    reading->stepped = sqlite3_step(reading->messages->get());
    if (reading->stepped == SQLITE_ROW)
        reading->addMessageRow();
    m_reading = std::move(reading);
}

IndexContentDigestReading::~IndexContentDigestReading() = default;

std::optional<QString> IndexContentDigestReading::finish()
{
    const std::unique_ptr<Reading> reading = std::move(m_reading);
    if (!reading)
        return std::nullopt;
    sqlite3_stmt* const messages = reading->messages->get();
    while (reading->stepped == SQLITE_ROW) {
        reading->stepped = sqlite3_step(messages);
        if (reading->stepped == SQLITE_ROW)
            reading->addMessageRow();
    }
    if (reading->stepped != SQLITE_DONE)
        return std::nullopt;
    reading->messages.reset();
    // The whole URL of each mailbox those rows lie in: a mailbox renamed is
    // where the scan files its messages, whatever the length of the name.
    // An empty mailbox added or renamed changes nothing the scan reads.
    const QByteArray mailboxesSQL = (QStringLiteral("SELECT mb.ROWID, mb.url FROM mailboxes mb") + reading->where
                                     + QStringLiteral(" ORDER BY mb.ROWID;"))
                                        .toUtf8();
    {
        const SqliteStatement statement(reading->db.get(), mailboxesSQL.constData());
        if (!statement)
            return std::nullopt;
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (!reading->mailboxesRead.contains(sqlite3_column_int64(statement.get(), 0)))
                continue;
            addColumn(reading->bytes, statement.get(), 0);
            addColumn(reading->bytes, statement.get(), 1);
            feed(reading->digest, reading->bytes);
        }
        if (stepped != SQLITE_DONE)
            return std::nullopt;
    }
    sqlite3_exec(reading->db.get(), "COMMIT;", nullptr, nullptr, nullptr);
    feed(reading->digest, reading->bytes, true);
    return QString::fromLatin1(reading->digest.result().toHex());
}

} // namespace MailDataScanner
