#include "mailstore/RestoreScanDiagnostics.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailboxURL.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "mailstore/YearStatistics.h"

#include <QFileInfo>
#include <QHash>

#include <nlohmann/json.hpp>

namespace MailDataScanner {
namespace {

constexpr qsizetype sampleSize = 20;
// Only the first sampleSize ids of a row are read: that many ids of at most
// twenty characters and their commas fit in this many characters, and the
// rest of a long mailbox's ids were most of the shell's output.
constexpr qsizetype sampleTextLength = sampleSize * 21;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString textValue(const nlohmann::json& row, const char* key, const QString& fallback)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return fallback;
    return QString::fromStdString(found->get<std::string>());
}

qint64 numberValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number())
        return 0;
    if (found->is_number_float())
        return static_cast<qint64>(found->get<double>());
    return found->get<qint64>();
}

QList<qint64> sampleRowIDs(const QString& rowIDs)
{
    QList<qint64> ids;
    const QStringList pieces = rowIDs.split(QLatin1Char(','), Qt::SkipEmptyParts).mid(0, sampleSize);
    for (const QString& piece : pieces) {
        if (const std::optional<qint64> id = IndexShell::strictInteger(piece))
            ids << *id;
    }
    return ids;
}

QString mailboxName(const QString& mailboxURL)
{
    const QString decoded = MailboxURL::percentDecoded(mailboxURL).value_or(mailboxURL);
    const QStringList pieces = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? decoded : pieces.last();
    return name.remove(QStringLiteral(".mbox"));
}

// The report's rows of every account from one pass over the index's messages.
// Each account's statement is the same but for its WHERE: its own mailboxes.
// Here the WHERE takes every account's mailboxes, and a column per account
// ("account" + its position) tells whether the row's mailbox is one of its;
// the rows of one account come in the order its own statement gives them.
QString everyAccountStatement(const QList<MailAccount>& accounts)
{
    QStringList terms;
    for (const MailAccount& account : accounts)
        terms << QStringLiteral("mb.url LIKE '%") + sqlLiteralText(account.uuid()) + QStringLiteral("%'");
    QString columns;
    for (qsizetype i = 0; i < terms.size(); ++i)
        columns += QStringLiteral(",\n  ") + terms.at(i) + QStringLiteral(" AS account") + QString::number(i);
    // The same rows as the statement grouped over the join, at about half
    // of its cost: the messages are still read in their own order
    // (the "+" keeps SQLite off the mailbox index, which would change the
    // order of each row's ids), grouped by year and mailbox alone, and the
    // mailbox's URL joined to the few grouped rows; the attachment test is
    // one set of the messages with a named attachment instead of a search
    // of the attachments for every message.
    return QStringLiteral("SELECT\n"
                          "  g.year AS year,\n"
                          "  g.mailboxID AS mailboxID,\n"
                          "  mb.url AS mailboxURL,\n"
                          "  g.total AS total,\n"
                          "  g.withAttachments AS withAttachments,\n"
                          "  substr(g.rowIDs, 1, ")
        + QString::number(sampleTextLength) + QStringLiteral(") AS rowIDs") + columns
        + QStringLiteral("\nFROM (\n"
                         "SELECT\n"
                         "  ")
        + utcYearTextExpression(
               QStringLiteral("COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0))"))
        + QStringLiteral(" AS year,\n"
                         "  m.mailbox AS mailboxID,\n"
                         "  COUNT(*) AS total,\n"
                         "  SUM(CASE WHEN m.ROWID IN (\n"
                         "        SELECT a.message FROM attachments a\n"
                         "        WHERE a.name IS NOT NULL AND a.name != ''\n"
                         "      ) THEN 1 ELSE 0 END) AS withAttachments,\n"
                         "  GROUP_CONCAT(m.ROWID, ',') AS rowIDs\n"
                         "FROM messages m\n"
                         "WHERE +m.mailbox IN (SELECT mb.ROWID FROM mailboxes mb WHERE ")
        + terms.join(QStringLiteral(" OR "))
        + QStringLiteral(
               ")\n"
               "  AND COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0) > 0\n"
               "GROUP BY year, m.mailbox\n"
               ") g\n"
               "JOIN mailboxes mb ON mb.ROWID = g.mailboxID\n"
               "ORDER BY g.year DESC, g.total DESC;");
}

// The rows of the account at `position`, in their order.
std::vector<nlohmann::json> rowsOfAccount(const std::vector<nlohmann::json>& rows, qsizetype position)
{
    const std::string column = "account" + std::to_string(position);
    std::vector<nlohmann::json> own;
    for (const nlohmann::json& row : rows) {
        const auto member = row.find(column);
        if (member != row.end() && member->is_number() && member->get<double>() != 0)
            own.push_back(row);
    }
    return own;
}

// Each mailbox's data folder, looked for once however many years it has rows
// of: finding it lists the store's root and the mailbox's folder.
class DataFolders {
public:
    explicit DataFolders(const QString& rootPath)
        : m_rootPath(rootPath)
    {
    }

    const std::optional<QString>& of(const QString& mailboxURL)
    {
        auto known = m_folders.constFind(mailboxURL);
        if (known == m_folders.cend()) {
            if (!m_versionDirectory)
                m_versionDirectory = latestMailVersionDirectoryName(m_rootPath);
            known = m_folders.insert(mailboxURL, mailboxDataRoot(mailboxURL, m_rootPath, *m_versionDirectory));
        }
        return *known;
    }

private:
    QString m_rootPath;
    std::optional<QString> m_versionDirectory;
    QHash<QString, std::optional<QString>> m_folders;
};

// `rows`: the account's rows, none when its query failed.
void logAccount(DataFolders& dataFolders, const std::optional<std::vector<nlohmann::json>>& rows,
                const MailAccount& account)
{
    const QString label = account.linkedAccountEmail.value_or(account.displayName());
    const QString uuid = account.uuid();
    if (!rows) {
        appendDiagnosticLine(QStringLiteral("account=") + label + QStringLiteral(" queryFailed"));
        return;
    }
    appendDiagnosticLine(QStringLiteral("account=") + label + QStringLiteral(" uuid=") + uuid + QStringLiteral(" rows=")
        + QString::number(rows->size()));
    qint64 indexed = 0;
    qint64 excluded = 0;
    qint64 samplePresent = 0;
    qint64 sampleMissing = 0;
    for (const nlohmann::json& row : *rows) {
        const QString year = textValue(row, "year", QStringLiteral("unknown"));
        const qint64 mailboxID = numberValue(row, "mailboxID");
        const QString mailboxURL = textValue(row, "mailboxURL", QString());
        const qint64 total = numberValue(row, "total");
        const qint64 withAttachments = numberValue(row, "withAttachments");
        const QList<qint64> sample = sampleRowIDs(textValue(row, "rowIDs", QString()));
        const QString name = mailboxName(mailboxURL);
        const bool trashOrJunk = trashJunkMailboxNames().contains(normalizedMailboxName(name));
        const MessageFilePresence presence = sampleMessageFilePresence(dataFolders.of(mailboxURL), sample);
        indexed += total;
        if (trashOrJunk)
            excluded += total;
        samplePresent += presence.present;
        sampleMissing += presence.missing;
        appendDiagnosticLine(QStringLiteral("account=") + label + QStringLiteral(" year=") + year
            + QStringLiteral(" mailboxID=") + QString::number(mailboxID) + QStringLiteral(" mailbox=\"") + name
            + QStringLiteral("\" excludedTrashOrJunk=") + boolText(trashOrJunk) + QStringLiteral(" indexed=")
            + QString::number(total) + QStringLiteral(" withAttachments=") + QString::number(withAttachments)
            + QStringLiteral(" sampleEmlx=present:") + QString::number(presence.present) + QStringLiteral(",missing:")
            + QString::number(presence.missing) + QStringLiteral(",checked:") + QString::number(presence.checked)
            + QStringLiteral(" url=") + mailboxURL);
    }
    appendDiagnosticLine(QStringLiteral("accountSummary=") + label + QStringLiteral(" indexed=") + QString::number(indexed)
        + QStringLiteral(" excludedTrashOrJunk=") + QString::number(excluded) + QStringLiteral(" sampleEmlxPresent=")
        + QString::number(samplePresent) + QStringLiteral(" sampleEmlxMissing=") + QString::number(sampleMissing));
}

} // namespace

QString utcYearTextExpression(const QString& seconds)
{
    // Days since 1969-01-01 fall in four-year cycles of 1461 days (three
    // years of 365, a leap year last) all the way to 2100, which is not a
    // leap year: the year is the cycles and years passed since 1969.
    return QStringLiteral("CASE WHEN typeof(%1) = 'integer' AND %1 BETWEEN 1 AND 4102444799 "
                          "THEN CAST(1969 + (4 * (%1 / 86400 + 365) + 3) / 1461 AS TEXT) "
                          "ELSE strftime('%Y', datetime(%1, 'unixepoch')) END")
        .arg(seconds);
}

void logRestoredMailDiagnostics(const QString& rootPath, const QList<MailAccount>& accounts,
                                const QStringList& selectedPrefixes)
{
    beginRestoredMailDiagnostics(selectedPrefixes);
    logRestoredMailAccounts(rootPath, accounts);
}

void beginRestoredMailDiagnostics(const QStringList& selectedPrefixes)
{
    restoredMailDiagnosticLog(
        QStringLiteral("start log=~/Library/Application Support/Tarnwick/restore-scan-diagnostic.log selected=")
            + (selectedPrefixes.isEmpty() ? QStringLiteral("all") : selectedPrefixes.join(QLatin1Char(','))),
        true);
}

void logRestoredMailAccounts(const QString& rootPath, const QList<MailAccount>& accounts)
{
    const QString indexPath = envelopeIndexPath(rootPath);
    const QFileInfo indexFile(indexPath);
    appendDiagnosticLine(QStringLiteral("db=") + indexPath + QStringLiteral(" exists=") + boolText(indexFile.exists())
        + QStringLiteral(" readable=") + boolText(indexFile.isReadable()));
    if (!indexAndShellAvailable(indexPath)) {
        appendDiagnosticLine(QStringLiteral("stop reason=no-sqlite-or-envelope-index"));
        return;
    }
    QStringList entries;
    for (const MailAccount& account : accounts)
        entries << account.linkedAccountEmail.value_or(account.displayName()) + QLatin1Char('[') + account.uuid()
                + QLatin1Char(']');
    appendDiagnosticLine(QStringLiteral("accountsToLog=") + entries.join(QLatin1Char(',')));
    if (!accounts.isEmpty()) {
        // A diagnostic of a few rows per account, never stopped. Each account
        // of a failed run logs the failure and its own closing line, in order.
        const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, everyAccountStatement(accounts),
                                                         indexPath, Tasks::Control {});
        const bool finished = run.outcome == IndexShell::Run::Outcome::finished;
        DataFolders dataFolders(rootPath);
        const std::optional<std::vector<nlohmann::json>> rows
            = finished ? *jsonRowsAnswer(run) : std::optional<std::vector<nlohmann::json>>();
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            if (!finished)
                logAccount(dataFolders, *jsonRowsAnswer(run), accounts.at(i));
            else if (!rows)
                logAccount(dataFolders, std::nullopt, accounts.at(i));
            else
                logAccount(dataFolders, rowsOfAccount(*rows, i), accounts.at(i));
        }
    }
    appendDiagnosticLine(QStringLiteral("done"));
}

} // namespace MailDataScanner
