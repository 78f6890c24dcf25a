#include "mailstore/YearStatistics.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "platform/ExistingFiles.h"
#include "platform/LocalYears.h"
#include "platform/Tasks.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace MailDataScanner {
namespace {

const QString messageDateExpression = QStringLiteral(
    "COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0)");

// A whole field of the shell's list output as a 64-bit integer: an optional
// sign and digits, nothing else (a NULL prints as nothing).
std::optional<qint64> integerField(QByteArrayView field)
{
    if (field.startsWith('+'))
        field = field.sliced(1);
    if (field.isEmpty() || field.startsWith('+'))
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// Calls take(line) for each line of the shell's output, without its line feed.
template <typename Take>
void forEachLine(const QByteArray& output, Take&& take)
{
    QByteArrayView rest(output);
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf('\n');
        if (end < 0)
            end = rest.size();
        take(rest.first(end));
        rest = rest.sliced(std::min(end + 1, rest.size()));
    }
}

// Calls take(row) for each line of the shell's list output that holds exactly
// N integer fields.
template <size_t N, typename Take>
void forEachIntegerRow(const QByteArray& output, Take&& take)
{
    forEachLine(output, [&take](QByteArrayView line) {
        std::array<qint64, N> row{};
        for (size_t field = 0; field < N; ++field) {
            const qsizetype bar = line.indexOf('|');
            const bool last = field + 1 == N;
            if ((bar < 0) != last)
                return;
            const std::optional<qint64> value = integerField(last ? line : line.first(bar));
            if (!value)
                return;
            row[field] = *value;
            if (!last)
                line = line.sliced(bar + 1);
        }
        take(row);
    });
}

// Calls take({rid, mid, mailbox, year}) for each line of the rows statement's
// output: three integers, then the date's seconds or else the shell's year
// (the other field empty). A line whose year is not known is skipped, as the
// shell's NULL year was.
template <typename Take>
void forEachYearRow(const QByteArray& output, const Platform::LocalYears& localYears, Take&& take)
{
    forEachLine(output, [&](QByteArrayView line) {
        std::array<QByteArrayView, 5> fields;
        size_t count = 0;
        for (; count < fields.size(); ++count) {
            const qsizetype bar = line.indexOf('|');
            fields[count] = bar < 0 ? line : line.first(bar);
            if (bar < 0)
                break;
            line = line.sliced(bar + 1);
        }
        if (count != 4)
            return;
        std::array<qint64, 4> row {};
        for (size_t field = 0; field < 3; ++field) {
            const std::optional<qint64> value = integerField(fields[field]);
            if (!value)
                return;
            row[field] = *value;
        }
        if (const std::optional<qint64> seconds = integerField(fields[3]); seconds && fields[4].isEmpty()) {
            row[3] = localYears.yearOfSecond(*seconds);
        } else if (const std::optional<qint64> year = integerField(fields[4]); year && fields[3].isEmpty()) {
            row[3] = *year;
        } else {
            return;
        }
        take(row);
    });
}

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

    // The index's rows are read once, whatever the number of sets: each set
    // is the mailboxes its accounts' clause picks, and its counts come from
    // the rows of those mailboxes. Converting every row's date to a local
    // year is most of the shell's work, and the shell is started once.
    const QList<QStringList> sets = indexedSets + undownloadedSets;
    QStringList statements;
    for (const QStringList& prefixes : sets)
        statements << QStringLiteral("SELECT mb.ROWID FROM mailboxes mb WHERE 1 ") + accountURLClause(prefixes)
                + QStringLiteral(";");
    // The mailbox URLs in hexadecimal, so that no URL text can be taken for
    // a separator or a line of its own.
    statements << QStringLiteral("SELECT ROWID, hex(url) FROM mailboxes WHERE typeof(url) = 'text';");
    // A date the shell would turn into a local year through the C library
    // (whole seconds from 1971 to 2037, two days of margin at each end) comes
    // as its seconds and is turned here, at a fraction of the shell's cost;
    // any other date comes as the shell's year (it takes the offset of
    // 2000-01-01 for years outside that range).
    const QString fromHere = QStringLiteral("typeof(") + messageDateExpression + QStringLiteral(") = 'integer' AND ")
        + messageDateExpression + QStringLiteral(" BETWEEN 31708800 AND 2145744000");
    statements << QStringLiteral("SELECT m.ROWID, m.message_id, m.mailbox,\n"
                                 "       CASE WHEN ")
            + fromHere + QStringLiteral(" THEN ") + messageDateExpression
            + QStringLiteral(" END,\n"
                             "       CASE WHEN ")
            + fromHere + QStringLiteral(" THEN NULL ELSE CAST(strftime('%Y', datetime(") + messageDateExpression
            + QStringLiteral(", 'unixepoch', 'localtime')) AS INTEGER) END\n"
                             "FROM messages m\n"
                             "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                             "WHERE ")
            + messageDateExpression + QStringLiteral(" > 0 AND m.message_id IS NOT NULL AND m.message_id != 0 ")
            + trashJunkExclusionClause(trashAndJunkMailboxIDs(indexPath)) + QStringLiteral(";");
    const std::vector<IndexShell::Run> runs = IndexShell::runPipedSession({}, statements, indexPath, control);
    if (control.stopRequested() || runs.size() != size_t(statements.size()))
        return Answer::stopped();
    const auto finishedRun = [](const IndexShell::Run& run) { return run.outcome == IndexShell::Run::Outcome::finished; };
    const IndexShell::Run& rowsRun = runs.back();
    if (!finishedRun(rowsRun))
        return finished();

    // Which sets each mailbox belongs to; a set whose statement failed has
    // no mailbox, and so its map stays empty.
    QHash<qint64, std::vector<size_t>> setsByMailbox;
    for (size_t set = 0; set < size_t(sets.size()); ++set) {
        if (!finishedRun(runs[set]))
            continue;
        forEachIntegerRow<1>(runs[set].output, [&](const std::array<qint64, 1>& mailbox) {
            std::vector<size_t>& of = setsByMailbox[mailbox[0]];
            if (of.empty() || of.back() != set)
                of.push_back(set);
        });
    }
    QHash<qint64, QString> urlByMailbox;
    const IndexShell::Run& urlRun = runs[size_t(sets.size())];
    if (!undownloadedSets.isEmpty() && finishedRun(urlRun)) {
        for (const QByteArray& line : urlRun.output.split('\n')) {
            const qsizetype bar = line.indexOf('|');
            const std::optional<qint64> mailbox = bar < 0 ? std::nullopt : integerField(line.left(bar));
            const std::optional<QString> url = bar < 0 ? std::nullopt
                : IndexShell::strictUtf8(QByteArray::fromHex(line.mid(bar + 1)));
            if (mailbox && url)
                urlByMailbox.insert(*mailbox, *url);
        }
    }

    // Per set, its rows' (year, message id) pairs, counted once each at the
    // end; for the undownloaded sets, the rows that name a message file, by
    // folder (a mailbox's bucket) and name.
    std::vector<std::vector<std::pair<int, qint64>>> indexedIDs(counts.indexed.size());
    struct FileRow {
        qint64 mid = 0;
        int year = 0;
        const std::vector<size_t>* sets = nullptr;
    };
    const qsizetype lines = rowsRun.output.count('\n') + 1;
    std::vector<FileRow> fileRows;
    std::vector<QString> folders;
    std::vector<Platform::FileInFolder> files;
    if (!undownloadedSets.isEmpty()) {
        fileRows.reserve(size_t(lines));
        files.reserve(size_t(lines));
    }
    QHash<std::pair<qint64, qint64>, qsizetype> folderOf; // (mailbox, bucket) -> folders
    qint64 rowCount = 0;
    QHash<qint64, std::optional<QString>> dataFolders;
    std::optional<QString> versionDirectory;
    const size_t firstUndownloaded = counts.indexed.size();
    const Platform::LocalYears localYears;
    forEachYearRow(rowsRun.output, localYears, [&](const std::array<qint64, 4>& row) {
        const auto [rid, mid, mailbox, year] = row;
        const auto of = setsByMailbox.constFind(mailbox);
        if (of == setsByMailbox.cend())
            return;
        bool inUndownloaded = false;
        for (size_t set : *of) {
            if (set < firstUndownloaded)
                indexedIDs[set].emplace_back(static_cast<int>(year), mid);
            else
                inUndownloaded = true;
        }
        if (!inUndownloaded)
            return;
        ++rowCount;
        const auto url = urlByMailbox.constFind(mailbox);
        if (url == urlByMailbox.cend())
            return;
        auto folder = dataFolders.constFind(mailbox);
        if (folder == dataFolders.cend()) {
            if (!versionDirectory)
                versionDirectory = latestMailVersionDirectoryName(rootPath);
            folder = dataFolders.insert(mailbox, mailboxDataRoot(*url, rootPath, *versionDirectory));
        }
        if (!*folder)
            return;
        const std::pair<qint64, qint64> bucket(mailbox, rid < 0 ? -1 : rid / 1000);
        auto at = folderOf.constFind(bucket);
        if (at == folderOf.cend()) {
            at = folderOf.insert(bucket, qsizetype(folders.size()));
            folders.push_back(messageFolderPath(**folder, rid));
        }
        files.push_back({*at, messageFileName(rid)});
        fileRows.push_back({mid, static_cast<int>(year), &*of});
    });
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
    for (qint64 rowID : rowIDs) {
        if (QFileInfo::exists(messageFilePath(*dataFolder, rowID)))
            ++presence.present;
        else
            ++presence.missing;
    }
    return presence;
}

} // namespace MailDataScanner
