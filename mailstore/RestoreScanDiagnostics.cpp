#include "mailstore/RestoreScanDiagnostics.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailboxURL.h"
#include "mailstore/SqlText.h"
#include "mailstore/YearStatistics.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace MailDataScanner {
namespace {

constexpr qsizetype sampleSize = 20;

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

QString accountStatement(const QString& uuid)
{
    return QStringLiteral(
               "SELECT\n"
               "  strftime('%Y', datetime(COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), "
               "NULLIF(m.date_sent,0)), 'unixepoch')) AS year,\n"
               "  mb.ROWID AS mailboxID,\n"
               "  mb.url AS mailboxURL,\n"
               "  COUNT(*) AS total,\n"
               "  SUM(CASE WHEN EXISTS (\n"
               "        SELECT 1 FROM attachments a\n"
               "        WHERE a.message = m.ROWID AND a.name IS NOT NULL AND a.name != ''\n"
               "      ) THEN 1 ELSE 0 END) AS withAttachments,\n"
               "  GROUP_CONCAT(m.ROWID, ',') AS rowIDs\n"
               "FROM messages m\n"
               "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
               "WHERE mb.url LIKE '%")
        + sqlLiteralText(uuid)
        + QStringLiteral("%'\n"
                         "  AND COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0) > 0\n"
                         "GROUP BY year, mb.ROWID, mb.url\n"
                         "ORDER BY year DESC, total DESC;");
}

// `run` is the account statement's "-json" run.
void logAccount(const QString& rootPath, const IndexShell::Run& run, const MailAccount& account)
{
    const QString label = account.linkedAccountEmail.value_or(account.displayName());
    const QString uuid = account.uuid();
    // A diagnostic of a few rows per account, never stopped.
    const std::optional<std::vector<nlohmann::json>> rows = *jsonRowsAnswer(run);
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
        const MessageFilePresence presence = sampleMessageFilePresence(rootPath, mailboxURL, sample);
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
    QStringList statements;
    for (const MailAccount& account : accounts)
        statements << accountStatement(account.uuid());
    // All accounts in one session of the shell; each failure is logged with
    // its own account, in order.
    const std::vector<IndexShell::Run> runs
        = IndexShell::runPipedSession({QStringLiteral("-json")}, statements, indexPath, Tasks::Control{});
    for (qsizetype i = 0; i < accounts.size(); ++i)
        logAccount(rootPath, runs[static_cast<size_t>(i)], accounts.at(i));
    appendDiagnosticLine(QStringLiteral("done"));
}

} // namespace MailDataScanner
