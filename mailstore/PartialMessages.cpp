#include "mailstore/PartialMessages.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/IndexedMessages.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/MessageFile.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqliteConnection.h"
#include "mailstore/SqliteStatement.h"
#include "platform/ExistingFiles.h"
#include "platform/Tasks.h"
#include "records/MessageYear.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace MailDataScanner {

namespace {

QString columnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

// A row of the index with no whole message file: its message, and the entry
// it would be listed as.
struct MissingRow {
    bool byRow = false;
    qint64 id = 0;
    qint64 rowID = 0;
    qint64 seconds = 0;
    PartialMessage message;
    // Its partial file is there.
    bool partHere = false;
    QString partialPath;
};

// The account part of a prefix, as the year counts match it in a mailbox URL.
QString accountPart(const QString& prefix)
{
    const qsizetype separator = prefix.indexOf(QLatin1String("://"));
    return separator < 0 ? prefix : prefix.mid(separator + 3);
}

// The name and the address of a From header as the scan reads it ("Name
// <address>", or the bare address).
void takeSender(PartialMessage& message, const QString& from)
{
    const qsizetype open = from.lastIndexOf(u'<');
    const qsizetype close = from.lastIndexOf(u'>');
    if (open >= 0 && close > open) {
        message.senderAddress = from.mid(open + 1, close - open - 1).trimmed();
        QString name = from.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
            name = name.mid(1, name.size() - 2).trimmed();
        message.senderName = name;
        return;
    }
    message.senderName.clear();
    message.senderAddress = from.trimmed();
}

// The mail client's index keeps a raw 8-bit subject, name or address as
// replacement characters; the list shows them as the scan reads them, from
// the message's own header, so that the user finds the message by what the
// rest of the window calls it. Only such rows cost a read.
void readAgainFromItsFile(MissingRow& row)
{
    PartialMessage& message = row.message;
    QString sender = formattedAddress(message.senderName, message.senderAddress);
    if (!row.partHere || (!holdsReplacementCharacter(message.subject) && !holdsReplacementCharacter(sender)))
        return;
    constexpr qint64 headerLimit = 65536;
    QByteArray bytes;
    try {
        bytes = readMessagePrefix(row.partialPath, headerLimit);
    } catch (const MessageFileReadError&) {
        return;
    }
    const EmlxLayout layout = emlxLayout(bytes);
    const QString indexSender = sender;
    QString recipients;
    readAgainWhereUnreadable(bytes.mid(layout.messageStart), message.subject, sender, recipients);
    if (sender != indexSender)
        takeSender(message, sender);
}

} // namespace

Tasks::Stoppable<std::optional<QList<PartialMessage>>>
partialMessages(const QString& rootPath, const QStringList& accountURLPrefixes, int year, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::optional<QList<PartialMessage>>>;
    if (control.stopRequested())
        return Answer::stopped();
    const QString indexPath = envelopeIndexPath(rootPath);
    // Trash and junk are never counted, so never listed.
    const std::optional<QSet<qint64>> trashAndJunk = readTrashAndJunkMailboxIDs(indexPath);
    if (!trashAndJunk)
        return Answer(std::nullopt);
    SqliteConnection db;
    if (openMailClientDatabase(db, indexPath) != SQLITE_OK || !db) {
        debugLog(QStringLiteral("partialMessages sqlite3_open_v2 failed"));
        return Answer(std::nullopt);
    }
    sqlite3_busy_timeout(db.get(), static_cast<int>(IndexShell::busyTimeout(IndexShell::deadline()).count()));

    // The accounts' mailboxes: the URL holds an account's part (the shell's
    // LIKE of the year counts ignores the case of ASCII letters, as lower() does).
    QHash<qint64, QString> mailboxes;
    {
        SqliteStatement statement(db.get(), "SELECT ROWID, url FROM mailboxes WHERE instr(lower(url), lower(?1)) > 0;");
        if (!statement)
            return Answer(std::nullopt);
        for (const QString& prefix : accountURLPrefixes) {
            const QByteArray account = accountPart(prefix).toUtf8();
            if (account.isEmpty())
                continue;
            statement.reset();
            sqlite3_bind_text(statement.get(), 1, account.constData(), int(account.size()), SQLITE_TRANSIENT);
            int stepped = SQLITE_ROW;
            while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
                const qint64 id = sqlite3_column_int64(statement.get(), 0);
                if (!trashAndJunk->contains(id))
                    mailboxes.insert(id, columnText(statement.get(), 1));
            }
            if (stepped != SQLITE_DONE)
                return Answer(std::nullopt);
        }
    }
    if (control.stopRequested())
        return Answer::stopped();

    // The year as a range of seconds: a year's first second up to the next
    // year's, or the date 0 of an undated message.
    const MessageYear::Reader years;
    const bool undated = year == MessageYear::none;
    const qint64 from = undated ? 0 : years.firstSecondOf(year);
    const qint64 to = undated ? 1 : years.firstSecondOf(year + 1);
    const QByteArray sql
        = (QStringLiteral("SELECT m.ROWID, CASE WHEN typeof(m.message_id) = 'integer' THEN m.message_id END, "
                          "%1, COALESCE(m.subject_prefix, '') || COALESCE(s.subject, ''), "
                          "COALESCE(a.comment, ''), COALESCE(a.address, '')\n"
                          "FROM messages m\n"
                          "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                          "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                          "WHERE m.mailbox = ?1 AND %1 >= ?2 AND %1 < ?3;")
               .arg(indexDateSecondsSQL()))
              .toUtf8();
    SqliteStatement statement(db.get(), sql.constData());
    if (!statement)
        return Answer(std::nullopt);

    std::vector<MissingRow> rows;
    std::vector<QString> folders;
    std::vector<Platform::FileInFolder> files;
    QHash<QString, qsizetype> folderOf;
    MailboxDataRoots dataRoots(rootPath);
    for (auto mailbox = mailboxes.cbegin(); mailbox != mailboxes.cend(); ++mailbox) {
        const std::optional<QString> dataRoot = dataRoots.of(*mailbox);
        if (!dataRoot)
            continue;
        statement.reset();
        sqlite3_bind_int64(statement.get(), 1, mailbox.key());
        sqlite3_bind_int64(statement.get(), 2, from);
        sqlite3_bind_int64(statement.get(), 3, to);
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
            MissingRow row;
            row.rowID = sqlite3_column_int64(statement.get(), 0);
            row.id = sqlite3_column_int64(statement.get(), 1);
            row.byRow = row.id == 0;
            if (row.byRow)
                row.id = row.rowID;
            row.seconds = sqlite3_column_int64(statement.get(), 2);
            row.message.subject = columnText(statement.get(), 3);
            row.message.senderName = columnText(statement.get(), 4);
            row.message.senderAddress = columnText(statement.get(), 5);
            if (isIndexDateSecond(row.seconds))
                row.message.date = QDateTime::fromSecsSinceEpoch(row.seconds, Qt::UTC);
            row.message.mailboxURL = *mailbox;
            const QString folder = messageFolderPath(*dataRoot, row.rowID);
            auto at = folderOf.constFind(folder);
            if (at == folderOf.cend()) {
                at = folderOf.insert(folder, qsizetype(folders.size()));
                folders.push_back(folder);
            }
            files.push_back({*at, messageFileName(row.rowID)});
            files.push_back({*at, partialMessageFileName(row.rowID)});
            row.partialPath = folder + QLatin1Char('/') + partialMessageFileName(row.rowID);
            rows.push_back(std::move(row));
        }
        if (stepped != SQLITE_DONE)
            return Answer(std::nullopt);
        if (control.stopRequested())
            return Answer::stopped();
    }
    statement.finish();
    db.reset();

    const Tasks::Stoppable<std::vector<char>> found
        = Platform::existingFiles(folders, files, Tasks::utilityPool(), Tasks::Control {control.stop, {}});
    if (found.wasStopped())
        return Answer::stopped();
    // The rows without the whole file, by message: one is listed only when
    // each of them has its part here.
    std::vector<MissingRow> missing;
    for (size_t i = 0; i < rows.size(); ++i) {
        if ((*found)[2 * i])
            continue;
        rows[i].partHere = (*found)[2 * i + 1];
        missing.push_back(std::move(rows[i]));
    }
    std::stable_sort(missing.begin(), missing.end(), [](const MissingRow& a, const MissingRow& b) {
        return std::tie(a.byRow, a.id, a.rowID) < std::tie(b.byRow, b.id, b.rowID);
    });
    std::vector<MissingRow> listed;
    for (size_t first = 0; first < missing.size();) {
        size_t last = first;
        bool allPartHere = true;
        while (last < missing.size() && missing[last].byRow == missing[first].byRow
               && missing[last].id == missing[first].id)
            allPartHere = missing[last++].partHere && allPartHere;
        if (allPartHere)
            listed.push_back(std::move(missing[first]));
        first = last;
    }
    std::stable_sort(listed.begin(), listed.end(), [](const MissingRow& a, const MissingRow& b) {
        return std::tie(b.seconds, a.rowID) < std::tie(a.seconds, b.rowID);
    });
    QList<PartialMessage> messages;
    messages.reserve(qsizetype(listed.size()));
    for (MissingRow& row : listed) {
        if (control.stopRequested())
            return Answer::stopped();
        readAgainFromItsFile(row);
        messages.append(std::move(row.message));
    }
    return Answer(std::optional(std::move(messages)));
}

} // namespace MailDataScanner
