#include "mailstore/YearStatistics.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "platform/Tasks.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <vector>

#include <nlohmann/json.hpp>

namespace MailDataScanner {
namespace {

const QString messageDateExpression = QStringLiteral(
    "COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0)");

// The filters both statements share: dated rows with a message id, the chosen
// accounts, no trash or junk.
QString sharedConditions(const QString& indexPath, const QStringList& accountURLPrefixes)
{
    return messageDateExpression + QStringLiteral(" > 0 AND m.message_id IS NOT NULL AND m.message_id != 0 ")
        + accountURLClause(accountURLPrefixes) + QStringLiteral(" ")
        + trashJunkExclusionClause(trashAndJunkMailboxIDs(indexPath));
}

// Whitespace other than line breaks.
QString trimmedInline(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto inlineSpace = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && inlineSpace(text.at(start)))
        ++start;
    while (end > start && inlineSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

std::optional<qint64> integerValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number())
        return std::nullopt;
    if (found->is_number_float())
        return static_cast<qint64>(found->get<double>());
    return found->get<qint64>();
}

using YearCounts = Tasks::Stoppable<QHash<int, qint64>>;

// Rows between two looks at the stop request and two progress reports.
constexpr qint64 rowsPerStep = 1024;

} // namespace

QString accountURLClause(const QStringList& accountURLPrefixes)
{
    if (accountURLPrefixes.isEmpty())
        return {};
    QStringList terms;
    for (const QString& prefix : accountURLPrefixes) {
        const qsizetype separator = prefix.indexOf(QLatin1String("://"));
        const QString account = separator < 0 ? prefix : prefix.mid(separator + 3);
        terms << QStringLiteral("mb.url LIKE '%") + sqlLiteralText(account) + QStringLiteral("%'");
    }
    return QStringLiteral("AND (") + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

QHash<int, qint64> indexedYearDistinctCounts(const QString& rootPath, const QStringList& accountURLPrefixes)
{
    return *indexedYearDistinctCounts(rootPath, accountURLPrefixes, Tasks::Control{});
}

QHash<int, qint64> undownloadedYearCounts(const QString& rootPath, const QStringList& accountURLPrefixes)
{
    return *undownloadedYearCounts(rootPath, accountURLPrefixes, Tasks::Control{});
}

YearCounts indexedYearDistinctCounts(const QString& rootPath, const QStringList& accountURLPrefixes,
                                     const Tasks::Control& control)
{
    if (control.stopRequested())
        return YearCounts::stopped();
    control.report(0, 1);
    QHash<int, qint64> counts;
    const auto finished = [&] {
        control.report(1, 1);
        return YearCounts(std::move(counts));
    };
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return finished();
    const QString sql = QStringLiteral("SELECT CAST(strftime('%Y', datetime(") + messageDateExpression
        + QStringLiteral(", 'unixepoch', 'localtime')) AS INTEGER) AS y,\n"
                         "       COUNT(DISTINCT m.message_id) AS cnt\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "WHERE ")
        + sharedConditions(indexPath, accountURLPrefixes) + QStringLiteral("\nGROUP BY y;");
    const IndexShell::Run run = IndexShell::runPiped({}, sql, indexPath, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return YearCounts::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return finished();
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return finished();
    for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pieces = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        const std::optional<qint64> year = IndexShell::strictInteger(trimmedInline(pieces[0]));
        const std::optional<qint64> count = IndexShell::strictInteger(trimmedInline(pieces[1]));
        if (!year || !count)
            continue;
        counts.insert(static_cast<int>(*year), *count);
    }
    return finished();
}

YearCounts undownloadedYearCounts(const QString& rootPath, const QStringList& accountURLPrefixes,
                                  const Tasks::Control& control)
{
    if (control.stopRequested())
        return YearCounts::stopped();
    control.report(0, 0);
    QHash<int, qint64> counts;
    qint64 total = 1;
    const auto finished = [&] {
        control.report(total, total);
        return YearCounts(std::move(counts));
    };
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return finished();
    const QString sql = QStringLiteral("SELECT m.ROWID AS rid, m.message_id AS mid, mb.url AS url,\n"
                                       "       CAST(strftime('%Y', datetime(")
        + messageDateExpression
        + QStringLiteral(", 'unixepoch', 'localtime')) AS INTEGER) AS y\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "WHERE ")
        + sharedConditions(indexPath, accountURLPrefixes) + QStringLiteral(";");
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, indexPath, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return YearCounts::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return finished();
    const std::optional<std::vector<nlohmann::json>> rows = IndexShell::jsonObjectRows(run.output);
    if (!rows)
        return finished();
    total = static_cast<qint64>(rows->size()) + 1;
    control.report(1, total);

    // The rows that name a message file: read in order, then the files are
    // looked for in steps of rows side by side (a store of 300,000 messages
    // is 300,000 file look-ups).
    struct FileRow {
        QString path;
        qint64 mid = 0;
        int year = 0;
    };
    std::vector<FileRow> fileRows;
    fileRows.reserve(rows->size());
    QHash<QString, std::optional<QString>> dataFolders;
    const QString versionDirectory = latestMailVersionDirectoryName(rootPath);
    for (const nlohmann::json& row : *rows) {
        const std::optional<qint64> rid = integerValue(row, "rid");
        const std::optional<qint64> mid = integerValue(row, "mid");
        const std::optional<qint64> year = integerValue(row, "y");
        const auto url = row.find("url");
        if (!rid || !mid || !year || url == row.end() || !url->is_string())
            continue;
        const QString mailboxURL = QString::fromStdString(url->get<std::string>());
        auto folder = dataFolders.constFind(mailboxURL);
        if (folder == dataFolders.cend())
            folder = dataFolders.insert(mailboxURL, mailboxDataRoot(mailboxURL, rootPath, versionDirectory));
        if (!*folder)
            continue;
        fileRows.push_back({messageFilePath(**folder, *rid), *mid, static_cast<int>(*year)});
    }
    if (control.stopRequested())
        return YearCounts::stopped();

    // Rows without a file to look for count as done at once.
    const qint64 skipped = static_cast<qint64>(rows->size() - fileRows.size());
    const qsizetype stepCount = qsizetype((fileRows.size() + rowsPerStep - 1) / rowsPerStep);
    std::vector<char> missing(fileRows.size(), 0);
    std::atomic<qint64> checked{1 + skipped};
    Tasks::SharedProgress progress(control, total);
    progress.reportAtLeast(checked.load());
    Tasks::parallelFor(Tasks::utilityPool(), stepCount, [&](qsizetype step) {
        if (control.stopRequested())
            return;
        const size_t first = size_t(step) * size_t(rowsPerStep);
        const size_t last = std::min(fileRows.size(), first + size_t(rowsPerStep));
        for (size_t i = first; i < last; ++i)
            missing[i] = QFileInfo::exists(fileRows[i].path) ? 0 : 1;
        progress.reportAtLeast(checked += qint64(last - first));
    });
    if (control.stopRequested())
        return YearCounts::stopped();
    QHash<int, QSet<qint64>> missingByYear;
    for (size_t i = 0; i < fileRows.size(); ++i)
        if (missing[i])
            missingByYear[fileRows[i].year].insert(fileRows[i].mid);
    for (auto it = missingByYear.cbegin(); it != missingByYear.cend(); ++it)
        counts.insert(it.key(), it.value().size());
    return finished();
}

MessageFilePresence sampleMessageFilePresence(const QString& rootPath, const QString& mailboxURL,
                                              const QList<qint64>& rowIDs)
{
    MessageFilePresence presence;
    presence.checked = rowIDs.size();
    const std::optional<QString> dataFolder = mailboxDataRoot(mailboxURL, rootPath);
    if (!dataFolder) {
        presence.missing = rowIDs.size();
        return presence;
    }
    for (qint64 rowID : rowIDs) {
        if (QFileInfo::exists(messageFilePath(*dataFolder, rowID)))
            ++presence.present;
        else
            ++presence.missing;
    }
    return presence;
}

} // namespace MailDataScanner
