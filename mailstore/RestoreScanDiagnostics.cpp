#include "mailstore/RestoreScanDiagnostics.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexDateRows.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailboxURL.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "mailstore/YearStatistics.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace MailDataScanner {
namespace {

// The message files checked of each row of the report.
constexpr qsizetype sampleSize = 20;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString mailboxName(const QString& mailboxURL)
{
    const QString decoded = MailboxURL::percentDecoded(mailboxURL).value_or(mailboxURL);
    const QStringList pieces = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? decoded : pieces.last();
    return name.remove(QStringLiteral(".mbox"));
}

// A mailbox URL as one field: what would end the field or the line (a blank,
// a control character) percent-encoded, as a URL spells it anyway.
QString urlField(const QString& url)
{
    QString field;
    field.reserve(url.size());
    for (const QChar c : url) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            for (const char byte : QString(c).toUtf8())
                field += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            field += c;
        }
    }
    return field;
}

// A text between double quotes: a quote, a backslash and what would end the
// line escaped with a backslash.
QString quotedField(const QString& text)
{
    QString field;
    field.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            field += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            field += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            field += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            field += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            field += c;
    }
    return field;
}

// One row of the report: the messages of one mailbox in one year (UTC).
struct ReportRow {
    std::optional<QString> year;
    qint64 mailboxID = 0;
    qint64 total = 0;
    qint64 withAttachments = 0;
    // The first rows of the index's order, which the file sample checks.
    QList<qint64> sample;
};

// The report's rows from the index's rows: those of the accounts'
// mailboxes grouped by year and mailbox, the latest year first, the
// fullest mailbox of a year first (then the mailbox's id).
std::vector<ReportRow> reportRows(const IndexDateRows& rows, const QSet<qint64>& accountMailboxes,
                                  const QSet<qint64>& withNamedAttachments)
{
    std::vector<ReportRow> report;
    QHash<std::pair<QString, qint64>, size_t> rowOf;
    QHash<int, QString> yearTexts;
    for (const IndexDateRows::Row& row : rows.rows()) {
        if (!accountMailboxes.contains(row.mailbox))
            continue;
        // The report's years stay UTC years: it is a log for the people who
        // read it, compared with earlier reports line by line, and no year
        // in it is shown to the user. An undated message counts under
        // "unknown". The common year's text is made once, not for every row.
        std::optional<QString> year;
        if (const std::optional<int> utc = utcYearOfIndexDate(row.seconds)) {
            auto text = yearTexts.constFind(*utc);
            if (text == yearTexts.cend())
                text = yearTexts.insert(*utc, QString::number(*utc));
            year = *text;
        }
        const std::pair<QString, qint64> key(year.value_or(QString()), row.mailbox);
        auto at = rowOf.constFind(key);
        if (at == rowOf.cend()) {
            at = rowOf.insert(key, report.size());
            report.push_back({year, row.mailbox, 0, 0, {}});
        }
        ReportRow& group = report[*at];
        ++group.total;
        if (withNamedAttachments.contains(row.rowID))
            ++group.withAttachments;
        // The smallest row ids, whatever order the shell gives them in.
        QList<qint64>& sample = group.sample;
        if (sample.size() < sampleSize || row.rowID < sample.constLast()) {
            sample.insert(std::upper_bound(sample.cbegin(), sample.cend(), row.rowID) - sample.cbegin(), row.rowID);
            if (sample.size() > sampleSize)
                sample.removeLast();
        }
    }
    std::sort(report.begin(), report.end(), [](const ReportRow& a, const ReportRow& b) {
        if (a.year != b.year) {
            if (!a.year || !b.year)
                return bool(a.year); // an unknown year last
            return *a.year > *b.year;
        }
        if (a.total != b.total)
            return a.total > b.total;
        return a.mailboxID < b.mailboxID;
    });
    return report;
}

// `rows`: the account's rows, none when its query failed.
void logAccount(MailboxDataRoots& dataFolders, const std::optional<std::vector<const ReportRow*>>& rows,
                const QHash<qint64, QString>& urls, const MailAccount& account)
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
    for (const ReportRow* row : *rows) {
        const QString year = row->year.value_or(QStringLiteral("unknown"));
        const qint64 mailboxID = row->mailboxID;
        const QString mailboxURL = urls.value(mailboxID);
        const qint64 total = row->total;
        const qint64 withAttachments = row->withAttachments;
        const QList<qint64>& sample = row->sample;
        const QString name = mailboxName(mailboxURL);
        const bool trashOrJunk = trashJunkMailboxNames().contains(normalizedMailboxName(name));
        const MessageFilePresence presence = sampleMessageFilePresence(dataFolders.of(mailboxURL), sample);
        indexed += total;
        if (trashOrJunk)
            excluded += total;
        samplePresent += presence.present;
        sampleMissing += presence.missing;
        appendDiagnosticLine(
            QStringLiteral("account=") + label + QStringLiteral(" year=") + year + QStringLiteral(" mailboxID=")
            + QString::number(mailboxID) + QStringLiteral(" mailbox=\"") + quotedField(name)
            + QStringLiteral("\" excludedTrashOrJunk=") + boolText(trashOrJunk) + QStringLiteral(" indexed=")
            + QString::number(total) + QStringLiteral(" withAttachments=") + QString::number(withAttachments)
            + QStringLiteral(" sampleEmlx=present:") + QString::number(presence.present) + QStringLiteral(",missing:")
            + QString::number(presence.missing) + QStringLiteral(",checked:") + QString::number(presence.checked)
            + QStringLiteral(" url=") + urlField(mailboxURL));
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

std::optional<IndexDateRows> logRestoredMailAccounts(const QString& rootPath, const QList<MailAccount>& accounts)
{
    const QString indexPath = envelopeIndexPath(rootPath);
    const QFileInfo indexFile(indexPath);
    appendDiagnosticLine(QStringLiteral("db=") + indexPath + QStringLiteral(" exists=") + boolText(indexFile.exists())
        + QStringLiteral(" readable=") + boolText(indexFile.isReadable()));
    if (!indexAndShellAvailable(indexPath)) {
        appendDiagnosticLine(QStringLiteral("stop reason=no-sqlite-or-envelope-index"));
        return std::nullopt;
    }
    QStringList entries;
    for (const MailAccount& account : accounts)
        entries << account.linkedAccountEmail.value_or(account.displayName()) + QLatin1Char('[') + account.uuid()
                + QLatin1Char(']');
    appendDiagnosticLine(QStringLiteral("accountsToLog=") + entries.join(QLatin1Char(',')));
    std::optional<IndexDateRows> dateRows;
    if (!accounts.isEmpty()) {
        // One session of the shell, never stopped: each account's mailboxes,
        // the messages with a named attachment, the mailboxes' URLs and the
        // index's rows, grouped here into the accounts' rows.
        QStringList statements;
        for (const MailAccount& account : accounts)
            statements << QStringLiteral("SELECT mb.ROWID FROM mailboxes mb WHERE mb.url LIKE '%")
                    + sqlLiteralText(account.uuid()) + QStringLiteral("%';");
        // The messages' own row ids: an attachment row's message column may
        // hold any text, which printed would make up lines.
        statements << QStringLiteral(
            "SELECT DISTINCT m.ROWID FROM attachments a JOIN messages m ON m.ROWID = a.message "
            "WHERE a.name IS NOT NULL AND a.name != '';");
        statements << mailboxURLsStatement();
        statements << indexDateRowsStatement();
        const std::vector<IndexShell::Run> runs
            = IndexShell::runPipedSession({}, statements, indexPath, Tasks::Control {});
        const auto failed = std::find_if(runs.cbegin(), runs.cend(), [](const IndexShell::Run& run) {
            return run.outcome != IndexShell::Run::Outcome::finished;
        });
        if (runs.size() == size_t(statements.size()) && runs.back().outcome == IndexShell::Run::Outcome::finished)
            dateRows = IndexDateRows {runs.back().output};
        MailboxDataRoots dataFolders(rootPath);
        if (failed != runs.cend() || runs.size() != size_t(statements.size())) {
            // Each account of a failed run logs the failure and its own
            // closing line, in order.
            for (const MailAccount& account : accounts) {
                if (failed != runs.cend())
                    jsonRowsAnswer(*failed);
                logAccount(dataFolders, std::nullopt, {}, account);
            }
        } else {
            std::vector<QSet<qint64>> mailboxesOf;
            QSet<qint64> accountMailboxes;
            for (qsizetype i = 0; i < accounts.size(); ++i) {
                const std::vector<qint64> mailboxes = integerColumn(runs[size_t(i)].output);
                mailboxesOf.emplace_back(mailboxes.cbegin(), mailboxes.cend());
                accountMailboxes.unite(mailboxesOf.back());
            }
            const std::vector<qint64> attached = integerColumn(runs[size_t(accounts.size())].output);
            const QHash<qint64, QString> urls = mailboxURLs(runs[size_t(accounts.size()) + 1].output);
            const std::vector<ReportRow> report
                = reportRows(*dateRows, accountMailboxes, QSet<qint64>(attached.cbegin(), attached.cend()));
            for (qsizetype i = 0; i < accounts.size(); ++i) {
                std::vector<const ReportRow*> own;
                for (const ReportRow& row : report)
                    if (mailboxesOf[size_t(i)].contains(row.mailboxID))
                        own.push_back(&row);
                logAccount(dataFolders, own, urls, accounts.at(i));
            }
        }
    }
    appendDiagnosticLine(QStringLiteral("done"));
    return dateRows;
}

} // namespace MailDataScanner
