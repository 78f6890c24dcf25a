#include "mailstore/YearStatistics.h"

#include "mailstore/IndexDateRows.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/SqlText.h"
#include "platform/ExistingFiles.h"
#include "platform/Tasks.h"
#include "records/CorvaneModels.h"
#include "records/MessageYear.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace MailDataScanner {
namespace {

using YearCounts = Tasks::Stoppable<QHash<int, qint64>>;

// One message of the index in its year. Rows of one message share its
// message id; a row whose message id is missing, 0 or not an integer is a
// message of its own, as the scan lists it, told apart by its row id.
struct YearMessage {
    int year = 0;
    bool byRow = false;
    qint64 id = 0;
    auto operator<=>(const YearMessage&) const = default;
};

YearMessage yearMessageOf(const IndexDateRows::Row& row, const MessageYear::Reader& years)
{
    const int year = messageYearOf(row, years);
    if (row.messageID == 0)
        return {year, true, row.rowID};
    return {year, false, row.messageID};
}

void countDistinct(std::vector<YearMessage>& messages, QHash<int, qint64>& into)
{
    std::sort(messages.begin(), messages.end());
    for (size_t i = 0; i < messages.size(); ++i)
        if (i == 0 || messages[i] != messages[i - 1])
            ++into[messages[i].year];
    messages = {};
}

// Rows of messages, each with a flag: each message once, with whether any
// of its rows has the flag; counts(any, year) says whether it counts in
// `into`.
template <typename Counts>
void countGroups(std::vector<std::pair<YearMessage, bool>>& rows, QHash<int, qint64>& into, Counts&& counts)
{
    std::sort(rows.begin(), rows.end());
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        bool any = false;
        while (last < rows.size() && rows[last].first == rows[first].first)
            any = rows[last++].second || any;
        if (counts(any, rows[first].first.year))
            ++into[rows[first].first.year];
        first = last;
    }
    rows = {};
}

// "<row id>.emlx" at the end of a path: the row of the index the file is of.
std::optional<qint64> rowOfMessageFile(QStringView path)
{
    static const QString extension = QStringLiteral(".emlx");
    if (!path.endsWith(extension))
        return std::nullopt;
    path.chop(extension.size());
    const QStringView name = path.sliced(path.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 row = name.toLongLong(&ok);
    return ok ? std::optional<qint64>(row) : std::nullopt;
}

// Ascending, each once. A list's numbers are one or two per message, and a
// comparison sort of hundreds of thousands of them cost more than the rest
// of reading what the list holds: they are sorted a byte at a time, least
// significant first, skipping each byte that all of them share (row ids
// differ only in their lowest bytes).
void sortUnique(std::vector<qint64>& values)
{
    constexpr size_t fewest = 256;
    if (values.size() < fewest) {
        std::sort(values.begin(), values.end());
    } else {
        // The sign bit flipped, so that unsigned order is the numbers' order.
        const auto key = [](qint64 value) { return quint64(value) ^ (quint64(1) << 63); };
        std::array<std::array<size_t, 256>, 8> counts {};
        for (const qint64 value : values) {
            const quint64 k = key(value);
            for (size_t byte = 0; byte < 8; ++byte)
                ++counts[byte][(k >> (8 * byte)) & 0xFF];
        }
        std::vector<qint64> spare(values.size());
        for (size_t byte = 0; byte < 8; ++byte) {
            std::array<size_t, 256>& count = counts[byte];
            if (std::find(count.cbegin(), count.cend(), values.size()) != count.cend())
                continue;
            size_t start = 0;
            for (size_t& bucket : count)
                start += std::exchange(bucket, start);
            for (const qint64 value : values)
                spare[count[(key(value) >> (8 * byte)) & 0xFF]++] = value;
            values.swap(spare);
        }
    }
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

bool ListedMessages::holdsRow(qint64 rowID) const
{
    return std::binary_search(rowIDs.cbegin(), rowIDs.cend(), rowID);
}

bool ListedMessages::holdsMessage(qint64 messageID) const
{
    return messageID != 0 && std::binary_search(messageIDs.cbegin(), messageIDs.cend(), messageID);
}

ListedMessages listedMessagesOf(const QList<MailMessageRecord>& records)
{
    ListedMessages listed;
    listed.rowIDs.reserve(size_t(records.size()));
    const auto addRow = [&listed](const QString& file) {
        if (const std::optional<qint64> row = rowOfMessageFile(file))
            listed.rowIDs.push_back(*row);
    };
    for (const MailMessageRecord& record : records) {
        addRow(record.fileURL);
        if (record.relatedMessageFileURLs)
            for (const QString& file : *record.relatedMessageFileURLs)
                addRow(file);
        if (record.indexIdentity && record.indexIdentity->messageID && *record.indexIdentity->messageID != 0)
            listed.messageIDs.push_back(*record.indexIdentity->messageID);
    }
    sortUnique(listed.rowIDs);
    sortUnique(listed.messageIDs);
    return listed;
}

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
    return yearCountsOfAccountSets(rootPath, AccountSets {indexedSets, undownloadedSets, {}}, rows, control);
}

Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath,
                                                                  const AccountSets& accountSets,
                                                                  const IndexDateRows* rows,
                                                                  const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<YearCountsOfAccountSets>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 0);
    const QList<QStringList>& indexedSets = accountSets.indexed;
    const QList<QStringList>& undownloadedSets = accountSets.undownloaded;
    const QList<QStringList>& scannedSets = accountSets.scanned;
    YearCountsOfAccountSets counts;
    counts.indexed.resize(size_t(indexedSets.size()));
    counts.undownloaded.resize(size_t(undownloadedSets.size()));
    counts.partial.resize(size_t(undownloadedSets.size()));
    counts.scannedLocal.resize(size_t(scannedSets.size()));
    counts.scannedCounted.resize(size_t(scannedSets.size()), 0);
    qint64 total = 1;
    const auto finished = [&] {
        control.report(total, total);
        return Answer(std::move(counts));
    };
    if (indexedSets.isEmpty() && undownloadedSets.isEmpty() && scannedSets.isEmpty())
        return finished();
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return finished();

    // The index's rows are read once, whatever the number of sets (or were
    // read before, by the scan's report): each set is the mailboxes its
    // accounts' clause picks, and its counts come from the rows of those
    // mailboxes. The shell is started once.
    const QList<QStringList> sets = indexedSets + undownloadedSets + scannedSets;
    const size_t firstUndownloaded = counts.indexed.size();
    const size_t firstScanned = firstUndownloaded + counts.undownloaded.size();
    QStringList statements;
    for (size_t set = 0; set < size_t(sets.size()); ++set) {
        // A scanned set takes the mailboxes a scan of its accounts reads.
        QString clause = accountURLClause(sets[qsizetype(set)]);
        if (set >= firstScanned) {
            clause = scannedMailboxesCondition(sets[qsizetype(set)]);
            if (!clause.isEmpty())
                clause.prepend(QStringLiteral("AND "));
        }
        statements << QStringLiteral("SELECT mb.ROWID FROM mailboxes mb WHERE 1 ") + clause + QStringLiteral(";");
    }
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
    // Trash and junk are never counted, except where a scan reads them.
    const QSet<qint64> trashAndJunk = trashAndJunkMailboxIDs(indexPath);

    // Which sets each mailbox belongs to; a set whose statement failed has
    // no mailbox, and so its map stays empty.
    QHash<qint64, std::vector<size_t>> setsByMailbox;
    for (size_t set = 0; set < size_t(sets.size()); ++set) {
        if (!finishedRun(runs[set]))
            continue;
        for (const qint64 mailbox : integerColumn(runs[set].output)) {
            if (set < firstScanned && trashAndJunk.contains(mailbox))
                continue;
            std::vector<size_t>& of = setsByMailbox[mailbox];
            if (of.empty() || of.back() != set)
                of.push_back(set);
        }
    }
    QHash<qint64, QString> urlByMailbox;
    const IndexShell::Run& urlRun = runs[size_t(sets.size())];
    const bool filesLookedFor = !undownloadedSets.isEmpty() || !scannedSets.isEmpty();
    if (filesLookedFor && finishedRun(urlRun))
        urlByMailbox = mailboxURLs(urlRun.output);

    // Per set, its rows' messages by year, counted once each at the end; for
    // the undownloaded and scanned sets, the rows that name a message file,
    // by folder (a mailbox's bucket) and name.
    std::vector<std::vector<YearMessage>> indexedIDs(counts.indexed.size());
    struct FileRow {
        YearMessage message;
        qint64 rowID = 0;
        const std::vector<size_t>* sets = nullptr;
    };
    const size_t lines = rows->rows().size();
    std::vector<FileRow> fileRows;
    std::vector<QString> folders;
    std::vector<Platform::FileInFolder> files;
    if (filesLookedFor) {
        fileRows.reserve(lines);
        files.reserve(2 * lines);
    }
    QHash<std::pair<qint64, qint64>, qsizetype> folderOf; // (mailbox, bucket) -> folders
    qint64 rowCount = 0;
    // By mailbox id, each row's mailbox found without hashing its URL.
    QHash<qint64, std::optional<QString>> dataFolders;
    MailboxDataRoots dataRoots(rootPath);
    const MessageYear::Reader years;
    for (size_t i = 0; i < lines; ++i) {
        const IndexDateRows::Row& row = rows->rows()[i];
        const auto of = setsByMailbox.constFind(row.mailbox);
        if (of == setsByMailbox.cend())
            continue;
        // An undated message counts under the unknown year, as the scan
        // lists it.
        const YearMessage message = yearMessageOf(row, years);
        bool filed = false;
        for (size_t set : *of) {
            if (set < firstUndownloaded)
                indexedIDs[set].push_back(message);
            else
                filed = true;
        }
        if (!filed)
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
        // The whole message's file, then the one the mail client keeps
        // while it has downloaded only part of it.
        files.push_back({*at, messageFileName(rid)});
        files.push_back({*at, partialMessageFileName(rid)});
        fileRows.push_back({message, rid, &*of});
    }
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
    const Tasks::Control lookingFor {control.stop, [&control, skipped, total](qint64 answered, qint64) {
                                         control.report(1 + skipped + answered / 2, total);
                                     }};
    const Tasks::Stoppable<std::vector<char>> found
        = Platform::existingFiles(folders, files, Tasks::utilityPool(), lookingFor);
    if (found.wasStopped())
        return Answer::stopped();
    // Per undownloaded set, the rows without the whole message's file, each
    // with whether not even part of it is on this machine; per scanned set,
    // the rows whose whole file is here (the scan lists their messages), each
    // with whether the list given holds it.
    std::vector<std::vector<std::pair<YearMessage, bool>>> missing(counts.undownloaded.size());
    std::vector<std::vector<std::pair<YearMessage, bool>>> listed(counts.scannedLocal.size());
    const ListedMessages* const held = accountSets.listed;
    for (size_t i = 0; i < fileRows.size(); ++i) {
        const bool whole = (*found)[2 * i];
        const bool nothingHere = !(*found)[2 * i + 1];
        const FileRow& fileRow = fileRows[i];
        for (size_t set : *fileRow.sets) {
            if (set >= firstScanned) {
                if (!whole)
                    continue;
                const bool holds = held
                    && (held->holdsRow(fileRow.rowID)
                        || (!fileRow.message.byRow && held->holdsMessage(fileRow.message.id)));
                listed[set - firstScanned].emplace_back(fileRow.message, holds);
            } else if (set >= firstUndownloaded && !whole) {
                missing[set - firstUndownloaded].emplace_back(fileRow.message, nothingHere);
            }
        }
    }
    // A message the list holds by any one of its rows is listed again, not anew.
    for (size_t set = 0; set < listed.size(); ++set) {
        countGroups(listed[set], counts.scannedLocal[set], [](bool anyHeld, int) { return !anyHeld; });
        // Without its mailboxes or their places, a set's files were never looked for.
        counts.scannedCounted[set] = finishedRun(runs[firstScanned + set]) && finishedRun(urlRun);
    }
    for (size_t set = 0; set < missing.size(); ++set) {
        // A message counts as partly downloaded only when each of its rows
        // without the whole file has its part here.
        QHash<int, qint64>& partial = counts.partial[set];
        countGroups(missing[set], counts.undownloaded[set], [&partial](bool nothingHereOfAny, int year) {
            if (!nothingHereOfAny)
                ++partial[year];
            return true;
        });
    }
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
