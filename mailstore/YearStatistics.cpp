#include "mailstore/YearStatistics.h"

#include "mailstore/IndexDateRows.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "platform/ExistingFiles.h"
#include "platform/Tasks.h"
#include "records/MessageYear.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace MailDataScanner {
namespace {

using YearCounts = Tasks::Stoppable<QHash<int, qint64>>;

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
    Tasks::Stoppable<YearCountsOfAccountSets> answer = yearCountsOfAccountSets(rootPath, {accountURLPrefixes}, {}, control);
    if (answer.wasStopped())
        return YearCounts::stopped();
    return YearCounts(std::move(answer->indexed.front()));
}

YearCounts undownloadedYearCounts(const QString& rootPath, const QStringList& accountURLPrefixes,
                                  const Tasks::Control& control)
{
    Tasks::Stoppable<YearCountsOfAccountSets> answer = yearCountsOfAccountSets(rootPath, {}, {accountURLPrefixes}, control);
    if (answer.wasStopped())
        return YearCounts::stopped();
    return YearCounts(std::move(answer->undownloaded.front()));
}

Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath,
    const QList<QStringList>& indexedSets, const QList<QStringList>& undownloadedSets, const Tasks::Control& control)
{
    return yearCountsOfAccountSets(rootPath, indexedSets, undownloadedSets, nullptr, control);
}

Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath,
                                                                  const QList<QStringList>& indexedSets,
                                                                  const QList<QStringList>& undownloadedSets,
                                                                  const IndexDateRows* rows,
                                                                  const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<YearCountsOfAccountSets>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 0);
    YearCountsOfAccountSets counts;
    counts.indexed.resize(size_t(indexedSets.size()));
    counts.undownloaded.resize(size_t(undownloadedSets.size()));
    qint64 total = 1;
    const auto finished = [&] {
        control.report(total, total);
        return Answer(std::move(counts));
    };
    if (indexedSets.isEmpty() && undownloadedSets.isEmpty())
        return finished();
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return finished();

    // The index's rows are read once, whatever the number of sets (or were
    // read before, by the scan's report): each set is the mailboxes its
    // accounts' clause picks, and its counts come from the rows of those
    // mailboxes. The shell is started once.
    const QList<QStringList> sets = indexedSets + undownloadedSets;
    QStringList statements;
    for (const QStringList& prefixes : sets)
        statements << QStringLiteral("SELECT mb.ROWID FROM mailboxes mb WHERE 1 ") + accountURLClause(prefixes)
                + QStringLiteral(";");
    statements << mailboxURLsStatement();
    if (!rows)
        statements << indexDateRowsStatement();
    const std::vector<IndexShell::Run> runs = IndexShell::runPipedSession({}, statements, indexPath, control);
    if (control.stopRequested() || runs.size() != size_t(statements.size()))
        return Answer::stopped();
    const auto finishedRun = [](const IndexShell::Run& run) { return run.outcome == IndexShell::Run::Outcome::finished; };
    if (!rows && !finishedRun(runs.back()))
        return finished();
    std::optional<IndexDateRows> ownRows;
    if (!rows)
        rows = &ownRows.emplace(runs.back().output);
    // Trash and junk are never counted; neither is a row without a message id.
    const QSet<qint64> trashAndJunk = trashAndJunkMailboxIDs(indexPath);

    // Which sets each mailbox belongs to; a set whose statement failed has
    // no mailbox, and so its map stays empty.
    QHash<qint64, std::vector<size_t>> setsByMailbox;
    for (size_t set = 0; set < size_t(sets.size()); ++set) {
        if (!finishedRun(runs[set]))
            continue;
        for (const qint64 mailbox : integerColumn(runs[set].output)) {
            if (trashAndJunk.contains(mailbox))
                continue;
            std::vector<size_t>& of = setsByMailbox[mailbox];
            if (of.empty() || of.back() != set)
                of.push_back(set);
        }
    }
    QHash<qint64, QString> urlByMailbox;
    const IndexShell::Run& urlRun = runs[size_t(sets.size())];
    if (!undownloadedSets.isEmpty() && finishedRun(urlRun))
        urlByMailbox = mailboxURLs(urlRun.output);

    // Per set, its rows' (year, message id) pairs, counted once each at the
    // end; for the undownloaded sets, the rows that name a message file, by
    // folder (a mailbox's bucket) and name.
    std::vector<std::vector<std::pair<int, qint64>>> indexedIDs(counts.indexed.size());
    struct FileRow {
        qint64 mid = 0;
        int year = 0;
        const std::vector<size_t>* sets = nullptr;
    };
    const size_t lines = rows->rows().size();
    std::vector<FileRow> fileRows;
    std::vector<QString> folders;
    std::vector<Platform::FileInFolder> files;
    if (!undownloadedSets.isEmpty()) {
        fileRows.reserve(lines);
        files.reserve(lines);
    }
    QHash<std::pair<qint64, qint64>, qsizetype> folderOf; // (mailbox, bucket) -> folders
    qint64 rowCount = 0;
    // By mailbox id, each row's mailbox found without hashing its URL.
    QHash<qint64, std::optional<QString>> dataFolders;
    MailboxDataRoots dataRoots(rootPath);
    const size_t firstUndownloaded = counts.indexed.size();
    const MessageYear::Reader years;
    for (size_t i = 0; i < lines; ++i) {
        const IndexDateRows::Row& row = rows->rows()[i];
        if (row.messageID == 0)
            continue;
        const auto of = setsByMailbox.constFind(row.mailbox);
        if (of == setsByMailbox.cend())
            continue;
        // An undated message counts under the unknown year, as the scan
        // lists it.
        const int year = messageYearOf(row, years);
        const qint64 mid = row.messageID;
        bool inUndownloaded = false;
        for (size_t set : *of) {
            if (set < firstUndownloaded)
                indexedIDs[set].emplace_back(year, mid);
            else
                inUndownloaded = true;
        }
        if (!inUndownloaded)
            continue;
        ++rowCount;
        const auto url = urlByMailbox.constFind(row.mailbox);
        if (url == urlByMailbox.cend())
            continue;
        auto folder = dataFolders.constFind(row.mailbox);
        if (folder == dataFolders.cend())
            folder = dataFolders.insert(row.mailbox, dataRoots.of(*url));
        if (!*folder)
            continue;
        const qint64 rid = row.rowID;
        const std::pair<qint64, qint64> bucket(row.mailbox, rid < 0 ? -1 : rid / 1000);
        auto at = folderOf.constFind(bucket);
        if (at == folderOf.cend()) {
            at = folderOf.insert(bucket, qsizetype(folders.size()));
            folders.push_back(messageFolderPath(**folder, rid));
        }
        files.push_back({*at, messageFileName(rid)});
        fileRows.push_back({mid, year, &*of});
    }
    const auto countDistinct = [](std::vector<std::pair<int, qint64>>& pairs, QHash<int, qint64>& into) {
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size(); ++i)
            if (i == 0 || pairs[i] != pairs[i - 1])
                ++into[pairs[i].first];
        pairs = {};
    };
    for (size_t set = 0; set < indexedIDs.size(); ++set)
        countDistinct(indexedIDs[set], counts.indexed[set]);
    total = rowCount + 1;
    control.report(1, total);
    if (control.stopRequested())
        return Answer::stopped();

    // Rows without a file to look for count as done at once; a row of
    // several sets is looked for once. All the files go in one call, so
    // that each folder is read once.
    const qint64 skipped = rowCount - qint64(fileRows.size());
    control.report(1 + skipped, total);
    const Tasks::Control lookingFor{control.stop, [&control, skipped, total](qint64 answered, qint64) {
                                        control.report(1 + skipped + answered, total);
                                    }};
    const Tasks::Stoppable<std::vector<char>> found
        = Platform::existingFiles(folders, files, Tasks::utilityPool(), lookingFor);
    if (found.wasStopped())
        return Answer::stopped();
    std::vector<std::vector<std::pair<int, qint64>>> missingByYear(counts.undownloaded.size());
    for (size_t i = 0; i < fileRows.size(); ++i)
        if (!(*found)[i])
            for (size_t set : *fileRows[i].sets)
                if (set >= firstUndownloaded)
                    missingByYear[set - firstUndownloaded].emplace_back(fileRows[i].year, fileRows[i].mid);
    for (size_t set = 0; set < missingByYear.size(); ++set)
        countDistinct(missingByYear[set], counts.undownloaded[set]);
    return finished();
}

MessageFilePresence sampleMessageFilePresence(const QString& rootPath, const QString& mailboxURL,
                                              const QList<qint64>& rowIDs)
{
    return sampleMessageFilePresence(mailboxDataRoot(mailboxURL, rootPath), rowIDs);
}

MessageFilePresence sampleMessageFilePresence(const std::optional<QString>& dataFolder, const QList<qint64>& rowIDs)
{
    MessageFilePresence presence;
    presence.checked = rowIDs.size();
    if (!dataFolder) {
        presence.missing = rowIDs.size();
        return presence;
    }
    // The rows of one folder (a bucket of a thousand rows) asked together.
    std::vector<std::pair<QString, QString>> files; // folder, name
    files.reserve(size_t(rowIDs.size()));
    for (qint64 rowID : rowIDs)
        files.emplace_back(messageFolderPath(*dataFolder, rowID), messageFileName(rowID));
    for (size_t first = 0; first < files.size();) {
        size_t last = first;
        std::vector<QString> names;
        while (last < files.size() && files[last].first == files[first].first)
            names.push_back(files[last++].second);
        for (const char exists : Platform::existingNamesInFolder(files[first].first, names))
            ++(exists ? presence.present : presence.missing);
        first = last;
    }
    return presence;
}

} // namespace MailDataScanner
