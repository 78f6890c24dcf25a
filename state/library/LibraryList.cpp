/*
 * Turns one library index plus the current filters and search matches into what the list page
 * shows. Each function reads the index and returns fresh values; nothing is stored here. Most
 * results follow the same pattern: when the filters leave the whole library or a single account,
 * the lists, groups or totals the index already keeps are returned, and otherwise the entries are
 * scanned one by one. Visible entries are computed first, and the same filters, matches and order
 * then go with that list into the thread grouping. Positions are valid only for the index they
 * came from.
 */
#include "state/library/LibraryList.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneLogs.h"

#include <algorithm>

namespace LibraryList {

QString cappedSearchQuery(const QString& text)
{
    if (text.size() <= maxSearchQueryLength)
        return text;
    // Lengths count UTF-16 units. If unit 256 is the first half of a surrogate pair, the cut moves
    // back to 255, since keeping it would leave half a character at the end.
    qsizetype length = maxSearchQueryLength;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

QString searchQueryCapNote()
{
    return L("搜索词最多 %lld 个字符，多出的部分没有用于搜索。", maxSearchQueryLength);
}

EmptySearchAnswer emptySearchAnswer(const QString& query, const QStringList& indexingLocationNames)
{
    // Only the quoted query is trimmed; an indexing location takes precedence over the plain
    // "nothing found" answer, because an empty result proves nothing while some mail cannot be
    // searched.
    const QString trimmed = query.trimmed();
    if (!indexingLocationNames.isEmpty()) {
        return {QStringLiteral("text.magnifyingglass"), L("还在建立搜索索引"),
                L("“%@”的邮件还在建立搜索索引，暂时搜不到其中的内容。建好后会自动再搜一次“%@”。",
                  {indexingLocationNames.join(QStringLiteral("”、“")), trimmed}),
                true};
    }
    return {QStringLiteral("magnifyingglass"), L("没有找到匹配的邮件"),
            L("没有已归档邮件包含“%@”。换个关键词试试，或清除搜索。", trimmed), false};
}

QStringList indexingLocationNames(const QStringList& unindexedRoots, const QList<ArchiveLocation>& locations,
                                  const LibraryFilters& filters)
{
    QStringList names;
    for (const QString& root : unindexedRoots) {
        // Only the location filter narrows the roots. Under an account or mailbox filter every
        // unindexed root is still named.
        if (filters.location && *filters.location != root)
            continue;
        const auto location = std::find_if(locations.cbegin(), locations.cend(),
                                           [&](const ArchiveLocation& known) { return known.rootPath == root; });
        QString name = location != locations.cend() ? location->displayName : QString();
        // A known location with an empty display name is treated like an unknown root. Empty path
        // parts are skipped, so "/Volumes/Disk/" gives "Disk", while "/" has no part left and is
        // shown as it stands.
        if (name.isEmpty())
            name = root.section(u'/', -1, -1, QString::SectionSkipEmpty);
        names << (name.isEmpty() ? root : name);
    }
    return names;
}

namespace {

const QList<int>& timeOrder(const ArchiveLibraryIndex& index, bool sortAscending)
{
    return sortAscending ? index.oldestFirst : index.newestFirst;
}

// Looks at the filters alone. A caller whose result also depends on the search must check the
// matches itself before taking the index's per-account lists.
bool onlyAccountFilter(const LibraryFilters& filters)
{
    return filters.account && !filters.location && !filters.mailbox;
}

bool noFilter(const LibraryFilters& filters)
{
    return !filters.location && !filters.account && !filters.mailbox;
}

QString subtitleText(qsizetype count, qint64 bytes)
{
    return L("%lld 封 · %@", {CorvaneFormatters::groupedCount(count), CorvaneFormatters::byteCount(bytes)});
}

// Positions 0 to count - 1 in the index's entry order, which is not a time order.
QList<int> allPositions(const ArchiveLibraryIndex& index)
{
    QList<int> all(index.count());
    for (int i = 0; i < index.count(); ++i)
        all[i] = i;
    return all;
}

} // namespace

QString accountKey(const ArchiveLibraryIndex& index, int position)
{
    // value() gives an empty string for a position outside the list, where at() would assert. An
    // empty key is then worked out from the record's scope, which does need a valid position.
    const QString& key = index.accountKeyAt.value(position);
    if (!key.isEmpty())
        return key;
    return index.scope(index.entry(position).record).key;
}

// `fallback` is the position of an entry that has this key; its record supplies the title when the
// index has none for the key.
QString accountTitle(const ArchiveLibraryIndex& index, const QString& key, std::optional<int> fallback)
{
    auto found = index.accountTitleByKey.constFind(key);
    if (found != index.accountTitleByKey.constEnd())
        return found.value();
    if (fallback)
        return index.scope(index.entry(*fallback).record).title;
    return L("归档邮箱");
}

bool entryMatchesCurrentFilters(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                                const Matches& matchedIDs, int position)
{
    const ArchivedEntry& entry = index.entry(position);
    if (filters.location && entry.locationRootPath != *filters.location)
        return false;
    if (filters.account && accountKey(index, position) != *filters.account)
        return false;
    if (filters.mailbox && entry.record.mailbox != *filters.mailbox)
        return false;
    // No match set lets every entry through, but a set that is present and empty lets none
    // through: that is a search which found nothing.
    return !matchedIDs || matchedIDs->contains(entry.record.id);
}

QList<int> entries(const ArchiveLibraryIndex& index, const LibraryFilters& filters, const Matches& matchedIDs,
                   bool sortAscending)
{
    const auto begin = MailPerformanceLog::now();
    // A key that no entry has yields null here, and the call goes on to the scan below instead of
    // returning early.
    if (onlyAccountFilter(filters) && !matchedIDs) {
        if (const QList<int>* ofAccount = index.accountEntries(*filters.account, sortAscending))
            return *ofAccount;
    }
    const QList<int>& sorted = timeOrder(index, sortAscending);
    if (!filters.location && !filters.account && !filters.mailbox && !matchedIDs)
        return sorted;
    // Walking the already sorted order and appending keeps the result sorted, so no sort is needed
    // after filtering.
    QList<int> result;
    for (int position : sorted) {
        if (entryMatchesCurrentFilters(index, filters, matchedIDs, position))
            result.append(position);
    }
    MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.filterEntries"), begin,
                               QStringLiteral("result=") + QString::number(result.size()) + QStringLiteral(" total=")
                                   + QString::number(sorted.size()),
                               0.05);
    return result;
}

// `list` must be what entries() returned for the same filters, matches and order: the shortcuts
// answer from the index and do not look at its contents.
QList<LibrarySubjectGroup> subjectGroups(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                                         const Matches& matchedIDs, bool sortAscending, const QList<int>& list)
{
    // Unlike the helper function of the same name, this flag also requires that no search is
    // active. The size comparison then makes sure a partial list is grouped as given and not
    // answered with the whole library's groups.
    const bool noFilter = !filters.location && !filters.account && !filters.mailbox && !matchedIDs;
    if (noFilter && list.size() == index.newestFirst.size())
        return index.subjectGroups(sortAscending);
    if (onlyAccountFilter(filters) && !matchedIDs) {
        if (const QList<LibrarySubjectGroup>* ofAccount = index.accountSubjectGroups(*filters.account, sortAscending))
            return *ofAccount;
    }
    return LibraryIndex::makeSubjectGroups(list, index.entries, index.threads, index.dateKeyAt);
}

// The account and mailbox filters are left out on purpose of the result: the account menu must go
// on offering the other accounts after one is picked.
QList<int> accountFilterSourceEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    if (!filters.location)
        return allPositions(index);
    QList<int> result;
    for (int i = 0; i < index.count(); ++i) {
        if (index.entry(i).locationRootPath == *filters.location)
            result.append(i);
    }
    return result;
}

// The counterpart for the location menu: account and mailbox narrow it, the location filter does
// not. An account key without entries leaves the source empty, so no location is offered.
QList<int> locationFilterSourceEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    QList<int> source;
    if (!filters.account)
        source = allPositions(index);
    else if (const QList<int>* ofAccount = index.accountEntries(*filters.account, false))
        source = *ofAccount;
    if (!filters.mailbox)
        return source;
    QList<int> result;
    for (int position : std::as_const(source)) {
        if (index.entry(position).record.mailbox == *filters.mailbox)
            result.append(position);
    }
    return result;
}

int accountFilterSourceCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    return filters.location ? int(accountFilterSourceEntries(index, filters).size()) : index.count();
}

int locationFilterSourceCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    return filters.account || filters.mailbox ? int(locationFilterSourceEntries(index, filters).size()) : index.count();
}

QList<LibraryAccountFilterOption> accountFilterOptions(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    // Without a location filter the source is the whole library, which the index has already
    // counted. An empty stored list falls through to counting here.
    if (!filters.location && !index.accountOptions.isEmpty())
        return index.accountOptions;
    QList<LibraryAccountFilterOption> options;
    // Maps each key to its place in `options`, so one pass counts everything: keys A, B, A give A
    // with 2 and B with 1. The places hold only until the sort, which therefore has to come after
    // the loop.
    QHash<QString, int> optionOfKey;
    for (int position : accountFilterSourceEntries(index, filters)) {
        const QString key = accountKey(index, position);
        auto found = optionOfKey.constFind(key);
        if (found != optionOfKey.constEnd()) {
            ++options[found.value()].count;
            continue;
        }
        optionOfKey.insert(key, int(options.size()));
        options.append({key, accountTitle(index, key, position), 1});
    }
    LibraryIndex::sortAccountOptions(options);
    return options;
}

QList<LibraryLocationFilterOption> locationFilterOptions(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    if (!filters.account && !filters.mailbox && !index.locationOptions.isEmpty())
        return index.locationOptions;
    return LibraryIndex::locationOptions(index.entries, locationFilterSourceEntries(index, filters), index.locations);
}

// The requested order applies only to the single-account list; the other paths return the index's
// entry order. The callers in these functions use the result for counts, sums or any one entry,
// where order does not matter.
QList<int> currentLocationEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters, bool sortAscending)
{
    if (onlyAccountFilter(filters)) {
        if (const QList<int>* ofAccount = index.accountEntries(*filters.account, sortAscending))
            return *ofAccount;
    }
    if (noFilter(filters))
        return allPositions(index);
    QList<int> result;
    for (int i = 0; i < index.count(); ++i) {
        // Passing no matches keeps the search out, so titles and counts describe the filter scope
        // and stay the same while the user types.
        if (entryMatchesCurrentFilters(index, filters, std::nullopt, i))
            result.append(i);
    }
    return result;
}

// An account names the scope ahead of a location, and the mailbox is only a suffix to either. A
// mailbox filter alone therefore gives no title.
std::optional<QString> currentLocationTitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    const QString mailboxPart = filters.mailbox ? QStringLiteral(" · ") + MailboxDisplayName::string(*filters.mailbox)
                                                : QString();
    if (!filters.account) {
        if (!filters.location)
            return std::nullopt;
        if (const std::optional<ArchiveLocation> location = index.location(*filters.location))
            return location->displayName + mailboxPart;
        return LibraryIndex::lastPathComponent(*filters.location) + mailboxPart;
    }
    auto found = index.accountTitleByKey.constFind(*filters.account);
    if (found != index.accountTitleByKey.constEnd())
        return found.value() + mailboxPart;
    // All entries in this scope share the filtered account key, so the first one can supply the
    // title for all of them.
    const QList<int> scope = currentLocationEntries(index, filters, false);
    if (!scope.isEmpty())
        return index.scope(index.entry(scope.constFirst()).record).title + mailboxPart;
    return L("归档邮箱") + mailboxPart;
}

QString libraryModeTitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    const std::optional<QString> title = currentLocationTitle(index, filters);
    if (!title)
        return L("邮件库");
    // A location on its own keeps its bare name; the suffix marks scopes narrowed by account or
    // mailbox.
    if (!filters.account && !filters.mailbox)
        return *title;
    return *title + QStringLiteral(" 归档");
}

int currentScopeCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    if (noFilter(filters))
        return index.count();
    return int(currentLocationEntries(index, filters, false).size());
}

QString subtitle(const ArchiveLibraryIndex& index, const QList<int>& scopeEntries)
{
    // Summed in 64 bits, since the sizes of a library together easily pass the 2 GB limit of an
    // int.
    qint64 bytes = 0;
    for (int position : scopeEntries)
        bytes += index.entry(position).record.sizeBytes;
    return subtitleText(scopeEntries.size(), bytes);
}

QString libraryModeSubtitle(const ArchiveLibraryIndex& index, const QList<int>& scopeEntries)
{
    return L("所有已保存的邮件 · ") + subtitle(index, scopeEntries);
}

QString libraryModeSubtitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters)
{
    // The page shows it whenever the index changes: summing the sizes of a
    // library of 300,000 entries there would hold the window for a frame.
    if (noFilter(filters))
        return L("所有已保存的邮件 · ") + subtitleText(index.count(), index.totalBytes);
    return libraryModeSubtitle(index, currentLocationEntries(index, filters, false));
}

QStringList libraryOwnAddresses(const ArchiveLibraryIndex& index, int position)
{
    QStringList addresses;
    // Labels and titles may be plain names, so text without "@" is dropped. Duplicates are found
    // by exact comparison, so the same address in different case is kept twice. The first
    // occurrence fixes the place, which puts the entry's own account ahead of the others.
    auto add = [&addresses](const QString& text) {
        if (text.contains(u'@') && !addresses.contains(text))
            addresses.append(text);
    };
    const ArchivedEmailRecord& record = index.entry(position).record;
    if (record.accountName)
        add(*record.accountName);
    const QString& key = index.accountKeyAt.value(position);
    if (!key.isEmpty()) {
        auto title = index.accountTitleByKey.constFind(key);
        if (title != index.accountTitleByKey.constEnd())
            add(title.value());
    }
    for (const MailDataScanner::MailAccount& account : index.accounts) {
        add(account.emailAddress);
        if (account.linkedAccountEmail)
            add(*account.linkedAccountEmail);
    }
    return addresses;
}

} // namespace LibraryList
