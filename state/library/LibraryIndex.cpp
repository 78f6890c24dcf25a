/*
 * Builds a searchable index over a list of archived entries and answers questions about it by
 * entry id. Nearly everything is held as positions into one entry list, with parallel lists giving
 * the date, account and thread at the same position. build() makes the ids and date orders, takes
 * the account and thread data from a cache file or works it out, then groups entries by thread.
 * Oldest-first groups and per-account lists are left to a shared holder that fills them on first
 * use behind once flags, so const methods can trigger that work from several threads.
 */
#include "state/library/LibraryIndex.h"

#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "records/TextOrder.h"

#include <QScopeGuard>

#include <algorithm>
#include <latch>
#include <limits>
#include <mutex>

// Looks up the key that build() stored at the entry's position. A negative position, meaning the
// id has none, gives an empty string.
QString ArchiveLibraryIndex::accountKey(const QString& entryID) const
{
    const int at = position(entryID);
    return at < 0 ? QString() : accountKeyAt.at(at);
}

QString ArchiveLibraryIndex::subjectKey(const QString& entryID) const
{
    // subjectKeyAt is filled only when build() works the keys out itself. After a cache load it is
    // empty, so the size test below sends the call to the normalisation.
    const int at = position(entryID);
    if (at < 0)
        return QString();
    // From the cache file the keys were checked, not kept: the same
    // normalisation gives them again.
    return at < subjectKeyAt.size() ? subjectKeyAt.at(at)
                                    : LibraryThreads::normalizedSubjectKey(entries.at(at).record.subject, entryID);
}

QString ArchiveLibraryIndex::threadKey(const QString& entryID) const
{
    const int at = position(entryID);
    return at < 0 ? QString() : threadKeyAt(at);
}

// Linear search by exact root path. The first match wins, and a path that matches no location
// gives nullopt.
std::optional<ArchiveLocation> ArchiveLibraryIndex::location(const QString& rootPath) const
{
    for (const ArchiveLocation& location : locations) {
        if (location.rootPath == rootPath)
            return location;
    }
    return std::nullopt;
}

// Uses the accounts and rules kept in the index, the same call build() makes for its account keys,
// so a record is judged by the settings the index was built with.
ArchiveScope ArchiveLibraryIndex::scope(const ArchivedEmailRecord& record) const
{
    return ArchiveAccountScope::scopeWithRules(record, accounts, mergeRules);
}

// Results made on first use. Once flags can be neither copied nor moved, so the index holds this
// through a shared pointer: it stays movable, and its copies share the lists already made. The
// pointer also lets const methods fill the lists.
struct ArchiveLibraryIndex::Later {
    std::once_flag oldestGroupsMade;
    QList<LibrarySubjectGroup> oldestGroups;

    struct Account {
        // Positions into the index's entries, in the same relative order as newestFirst.
        QList<int> newest;
        QList<int> oldest;
        // One flag per direction, so asking for one order does not pay for grouping the other.
        std::once_flag newestGroupsMade;
        std::once_flag oldestGroupsMade;
        QList<LibrarySubjectGroup> newestGroups;
        QList<LibrarySubjectGroup> oldestGroups;
    };
    std::once_flag accountsMade;
    // Filled once, under accountsMade, and only read afterwards.
    QHash<QString, std::shared_ptr<Account>> accounts;
};

namespace {

// Finds an account's lists, sorting all entries into accounts on the first call. Returns nullptr
// when the index has no holder or the key has no entries. The pointer is owned by the holder and
// must not outlive it.
ArchiveLibraryIndex::Later::Account* accountOf(const ArchiveLibraryIndex& index, const QString& key)
{
    if (!index.later)
        return nullptr;
    ArchiveLibraryIndex::Later& later = *index.later;
    // Threads arriving during the fill wait here until it is done. The lookup after it needs no
    // lock because the hash is not changed again.
    std::call_once(later.accountsMade, [&index, &later] {
        const QString unclassified = QStringLiteral("legacy-unclassified");
        auto listsOf = [&](const QString& accountKey) -> ArchiveLibraryIndex::Later::Account& {
            // operator[] inserts a null pointer for a key seen for the first time, hence the check
            // below. Entries with an empty account key are gathered under the fallback key.
            std::shared_ptr<ArchiveLibraryIndex::Later::Account>& account =
                later.accounts[accountKey.isEmpty() ? unclassified : accountKey];
            if (!account)
                account = std::make_shared<ArchiveLibraryIndex::Later::Account>();
            return *account;
        };
        // Walking newestFirst gives each account's list its date order without another sort. With
        // newestFirst 1, 0, 2 and entry 1 in another account, the first account gets 0, 2.
        for (int position : std::as_const(index.newestFirst))
            listsOf(index.accountKeyAt.at(position)).newest.append(position);
        // Runs after the walk, since the reversed copy needs the finished list.
        for (const std::shared_ptr<ArchiveLibraryIndex::Later::Account>& account : std::as_const(later.accounts)) {
            account->oldest = account->newest;
            std::reverse(account->oldest.begin(), account->oldest.end());
        }
    });
    const auto found = later.accounts.constFind(key);
    return found == later.accounts.constEnd() ? nullptr : found.value().get();
}

} // namespace

// The newest-first groups come ready from build(); the oldest-first ones are made on the first
// request. Without the holder, both orders get the newest-first list. The reference lives as long
// as the index or its holder.
const QList<LibrarySubjectGroup>& ArchiveLibraryIndex::subjectGroups(bool oldestFirst) const
{
    if (!oldestFirst || !later)
        return newestSubjectGroups;
    std::call_once(later->oldestGroupsMade, [this] {
        // The explicit this-> reaches the member list; the plain name would find the bool
        // parameter.
        later->oldestGroups = LibraryIndex::makeSubjectGroups(this->oldestFirst, entries, threads, dateKeyAt);
    });
    return later->oldestGroups;
}

// Gives positions, not entries, and nullptr for a key without entries, so callers must check
// before use.
const QList<int>* ArchiveLibraryIndex::accountEntries(const QString& key, bool oldestFirst) const
{
    Later::Account* account = accountOf(*this, key);
    if (!account)
        return nullptr;
    return oldestFirst ? &account->oldest : &account->newest;
}

// Groups only this account's entries, so counts and sizes leave out messages of the same thread in
// other accounts. nullptr means the key has no lists.
const QList<LibrarySubjectGroup>* ArchiveLibraryIndex::accountSubjectGroups(const QString& key, bool oldestFirst) const
{
    Later::Account* account = accountOf(*this, key);
    if (!account)
        return nullptr;
    std::once_flag& made = oldestFirst ? account->oldestGroupsMade : account->newestGroupsMade;
    QList<LibrarySubjectGroup>& groups = oldestFirst ? account->oldestGroups : account->newestGroups;
    // The flag and the target list are picked by the same oldestFirst value and must stay paired:
    // a mismatched flag would leave one list empty or write to one that others are reading.
    std::call_once(made, [&] {
        groups = LibraryIndex::makeSubjectGroups(oldestFirst ? account->oldest : account->newest, entries, threads,
                                                 dateKeyAt);
    });
    return &groups;
}

// Fills the lazy lists ahead of need. The results are dropped on purpose: the calls matter for
// passing the once flags, after which later requests only read. It may run beside readers, who
// wait at the same flags.
void ArchiveLibraryIndex::prepareLaterGroupings() const
{
    if (!later)
        return;
    const auto begin = MailPerformanceLog::now();
    subjectGroups(true);
    MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.oldestSubjectGroups"), begin,
                               QStringLiteral("entries=") + QString::number(count()), 0.05);
    // Timed apart from the step above. The first call in the loop also pays for splitting the
    // entries by account.
    const auto accountsBegin = MailPerformanceLog::now();
    for (const LibraryAccountFilterOption& option : accountOptions) {
        accountSubjectGroups(option.key, false);
        accountSubjectGroups(option.key, true);
    }
    MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.accountSubjectGroups"), accountsBegin,
                               QStringLiteral("accounts=") + QString::number(accountOptions.size()), 0.05);
}

namespace LibraryIndex {

namespace {

using Clock = MailPerformanceLog::Clock;

QString entriesDetail(qsizetype count)
{
    return QStringLiteral("entries=") + QString::number(count);
}

} // namespace

// Trailing slashes are dropped first, so /mail/work/ gives work. The loop stops at one character,
// which keeps the root: / and // both give /. A path without a slash comes back whole, an empty
// one empty.
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    if (trimmed == u"/")
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// Takes the ends of the entry list for the longer overload. An empty list passes empty ids,
// because constFirst() and constLast() need at least one element.
QString signature(const LibraryIndexInputs& inputs)
{
    return signature(inputs.entries.size(), inputs.entries.isEmpty() ? QString() : inputs.entries.constFirst().id(),
                     inputs.entries.isEmpty() ? QString() : inputs.entries.constLast().id(), inputs.entrySignature,
                     inputs.accounts, inputs.mergeRules, inputs.locations);
}

// Text that changes when the inputs of the derived data change; build() hands it to the cache
// reader together with the file. Accounts count by their URL prefix and in the given order, while
// rules and locations are sorted so that their order has no effect.
QString signature(qsizetype count, const QString& firstID, const QString& lastID, const QString& entrySignature,
                  const QList<MailDataScanner::MailAccount>& accounts, const QHash<QString, QString>& mergeRules,
                  const QList<ArchiveLocation>& sourceLocations)
{
    QStringList parts;
    // The leading tag is part of the text, so changing it makes earlier signatures differ even for
    // the same inputs.
    parts << QStringLiteral("derived-v4") << QString::number(count) << firstID << lastID
          // The count and the two ends alone miss a change in the middle
          // (a delete, a location synced from another computer).
          << entrySignature;
    QStringList accountPrefixes;
    for (const MailDataScanner::MailAccount& account : accounts)
        accountPrefixes << account.urlPrefix;
    parts << accountPrefixes.join(u'|');
    // QHash gives its keys in no fixed order, which can differ between runs. Without this sort,
    // equal rules could give different signatures.
    QStringList ruleKeys = mergeRules.keys();
    std::sort(ruleKeys.begin(), ruleKeys.end(), TextOrder::less);
    QStringList rules;
    for (const QString& key : ruleKeys)
        rules << key + u'=' + mergeRules.value(key);
    parts << rules.join(u'|');
    QList<ArchiveLocation> locations = sourceLocations;
    std::stable_sort(locations.begin(), locations.end(),
                     [](const ArchiveLocation& a, const ArchiveLocation& b) { return TextOrder::less(a.rootPath, b.rootPath); });
    QStringList locationParts;
    for (const ArchiveLocation& location : locations) {
        // Name, kind and connection state all take part, so renaming or disconnecting a location
        // changes the signature. A connected /mail shown as Work adds /mail=Work: followed by its
        // kind and :true.
        locationParts << location.rootPath + u'=' + location.displayName + u':' + toString(location.kind) + u':'
                             + (location.isConnected ? QStringLiteral("true") : QStringLiteral("false"));
    }
    parts << locationParts.join(u'|');
    return parts.join(u'|');
}

// One key per entry, at the entry's position, in milliseconds since the epoch. An invalid date
// counts as missing, and the smallest qint64 puts such entries last when newest come first.
QList<qint64> dateKeys(const QList<ArchivedEntry>& entries)
{
    QList<qint64> keys(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const std::optional<QDateTime>& date = entries.at(i).record.date;
        // A missing date is the distant past.
        keys[i] = date && date->isValid() ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    }
    return keys;
}

// Sorts positions rather than entries, so the entries stay where the other parallel lists expect
// them. The stable sort keeps entry order on equal dates: keys 5, 9, 5 give 1, 0, 2.
QList<int> newestFirstOrder(const QList<qint64>& dateKeyAt)
{
    QList<int> order(dateKeyAt.size());
    for (int i = 0; i < int(dateKeyAt.size()); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&dateKeyAt](int a, int b) { return dateKeyAt.at(a) > dateKeyAt.at(b); });
    return order;
}

QList<int> newestFirstOrder(const QList<ArchivedEntry>& entries)
{
    return newestFirstOrder(dateKeys(entries));
}

// Largest count first, then by title. Options equal in both keep the order they came in.
void sortAccountOptions(QList<LibraryAccountFilterOption>& options)
{
    std::stable_sort(options.begin(), options.end(),
                     [](const LibraryAccountFilterOption& a, const LibraryAccountFilterOption& b) {
                         if (a.count != b.count)
                             return a.count > b.count;
                         return TextOrder::less(a.title, b.title);
                     });
}

// Connected locations come before all disconnected ones, whatever their counts; count and then
// title decide within each part.
void sortLocationOptions(QList<LibraryLocationFilterOption>& options)
{
    std::stable_sort(options.begin(), options.end(),
                     [](const LibraryLocationFilterOption& a, const LibraryLocationFilterOption& b) {
                         if (a.isConnected != b.isConnected)
                             return a.isConnected;
                         if (a.count != b.count)
                             return a.count > b.count;
                         return TextOrder::less(a.title, b.title);
                     });
}

// Counts the entries at the given positions per root path. A location without entries there gets
// no option, while a root missing from the known locations still does.
QList<LibraryLocationFilterOption> locationOptions(const QList<ArchivedEntry>& entries, const QList<int>& positions,
                                                   const QList<ArchiveLocation>& locations)
{
    QList<LibraryLocationFilterOption> options;
    QHash<QString, int> optionOfRoot;
    for (int position : positions) {
        const QString& root = entries.at(position).locationRootPath;
        auto found = optionOfRoot.constFind(root);
        if (found != optionOfRoot.constEnd()) {
            // The hash stores indexes into options, which stay right as the list grows; pointers
            // would not.
            ++options[found.value()].count;
            continue;
        }
        LibraryLocationFilterOption option;
        option.rootPath = root;
        option.count = 1;
        const auto known = std::find_if(locations.cbegin(), locations.cend(),
                                        [&root](const ArchiveLocation& location) { return location.rootPath == root; });
        if (known != locations.cend()) {
            option.title = known->displayName;
            option.systemImage = known->symbol();
            option.isConnected = known->isConnected;
        } else {
            // An unknown root is named after its last folder and treated as connected, so it sorts
            // among the connected ones.
            option.title = lastPathComponent(root);
            option.systemImage = QStringLiteral("folder");
            option.isConnected = true;
        }
        // The size before the append is the index the new option is about to get.
        optionOfRoot.insert(root, int(options.size()));
        options.append(option);
    }
    // Sorting must wait until counting is over, because it moves options away from the indexes
    // held in the hash.
    sortLocationOptions(options);
    return options;
}

// Works out date keys for the whole entry list on each call. Callers that already hold them should
// use the other overload, as build() does.
QList<LibrarySubjectGroup> makeSubjectGroups(const QList<int>& list, const QList<ArchivedEntry>& entries,
                                             const LibraryThreads::Threading& threads)
{
    return makeSubjectGroups(list, entries, threads, dateKeys(entries));
}

// Groups appear in the order their first entry has in list, and entries keep list order inside a
// group. threads and dateKeyAt are read by position in entries, so both must cover the full entry
// list even when list holds only one account.
QList<LibrarySubjectGroup> makeSubjectGroups(const QList<int>& list, const QList<ArchivedEntry>& entries,
                                             const LibraryThreads::Threading& threads, const QList<qint64>& dateKeyAt)
{
    // First with plain numbers only (which group each entry joins, how big
    // each group is), then every group made once at its final size: a
    // library of 100,000 entries makes tens of thousands of groups, and
    // growing them one by one cost more than the grouping itself.
    QList<int> groupOfThread(threads.keys.size(), -1);
    QList<int> firstOfGroup;
    QList<int> sizeOfGroup;
    QList<int> groupAt;
    groupAt.reserve(list.size());
    for (int position : list) {
        // A reference, so the number given below is remembered for the thread's later entries. For
        // positions 4, 2, 7 in threads 1, 0, 1, the groups are 0, 1, 0, the first entries 4 and 2,
        // and the sizes 2 and 1.
        int& group = groupOfThread[threads.threadAt.at(position)];
        if (group < 0) {
            group = int(firstOfGroup.size());
            firstOfGroup.append(position);
            sizeOfGroup.append(0);
        }
        ++sizeOfGroup[group];
        groupAt.append(group);
    }
    QList<LibrarySubjectGroup> groups(firstOfGroup.size());
    for (qsizetype group = 0; group < groups.size(); ++group) {
        LibrarySubjectGroup& made = groups[group];
        const int first = firstOfGroup.at(group);
        made.key = threads.keys.at(threads.threadAt.at(first));
        // The subject comes from the first entry in list, so the same thread can show a different
        // subject in oldest-first order.
        made.subject = entries.at(first).record.subject;
        made.latest = first;
        made.entries.reserve(sizeOfGroup.at(group));
    }
    // The second pass follows list again and takes each group number from groupAt by index in
    // list, not by position in entries.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const int position = list.at(i);
        LibrarySubjectGroup& into = groups[groupAt.at(i)];
        into.entries.append(position);
        into.totalSizeBytes += entries.at(position).record.sizeBytes;
        // In a newest-first list the first entry stays the latest; in an oldest-first list this
        // moves forward. Only a strictly later date replaces it, so of keys 3, 5, 5 the second
        // entry is kept.
        if (dateKeyAt.at(position) > dateKeyAt.at(into.latest))
            into.latest = position;
    }
    return groups;
}

// True only if each id has an account, subject and thread key; one gap in one table is enough to
// refuse the cache. An empty id list is covered by any cache.
bool derivedCacheCovers(const DerivedCache& cache, const QStringList& entryIDs)
{
    for (const QString& id : entryIDs) {
        if (!cache.accountKeyByEntryID.contains(id) || !cache.subjectKeyByEntryID.contains(id)
            || !cache.threadKeyByEntryID.contains(id))
            return false;
    }
    return true;
}

// Makes the whole index, or returns the stopped result if control asks for it at one of the checks
// between steps. The inputs are taken by value and moved into the index; signature is stored as
// given. With useCacheFile false the derived data is worked out afresh.
Tasks::Stoppable<ArchiveLibraryIndex> build(LibraryIndexInputs inputs, const QString& signature, bool useCacheFile,
                                            const Tasks::Control& control)
{
    const auto stopped = Tasks::Stoppable<ArchiveLibraryIndex>::stopped;
    ArchiveLibraryIndex index;
    const Clock::time_point begin = MailPerformanceLog::now();
    // Read before the entries are moved out of inputs below.
    const int n = int(inputs.entries.size());
    ArchiveLibraryStartupLog::mark(QStringLiteral("ArchiveLibrary rebuildIndex begin entries=") + QString::number(n));

    index.signature = signature;
    index.entries = std::move(inputs.entries);
    index.accounts = std::move(inputs.accounts);
    index.mergeRules = std::move(inputs.mergeRules);
    index.locations = std::move(inputs.locations);
    const QList<ArchivedEntry>& entries = index.entries;

    // The ids, their table and the orders on this thread; the cache file is
    // read and walked beside them on one other thread, which waits for the
    // ids only at the map that needs their table (the last one the file
    // holds). No more than that: spreading the build wider made each helper
    // grow a heap of its own, page by page, and was slower on a loaded
    // machine. Without a free thread the two run here one after the other.
    Clock::time_point step = MailPerformanceLog::now();
    std::optional<DerivedPart> cached;
    // Counted down exactly once, by the normal path or by the guard. The reader may wait on it, so
    // the ids have to be made before or beside the reader, not after it.
    std::latch idsMade(1);
    const auto makeIDsAndOrders = [&] {
        bool counted = false;
        const auto ready = qScopeGuard([&] {
            if (!counted)
                idsMade.count_down(); // a failure here must not leave the reader waiting
        });
        index.entryIDs.reserve(n);
        index.entryByID.reserve(n);
        for (int i = 0; i < n; ++i) {
            // Duplicates are still appended, which keeps entryIDs parallel to entries. Ids a, b, a
            // give three list items, while the table maps a to 0.
            index.entryIDs.append(entries.at(i).id());
            // Ids are unique in a sound library; a duplicate keeps its first entry.
            if (!index.entryByID.contains(index.entryIDs.constLast()))
                index.entryByID.insert(index.entryIDs.constLast(), i);
        }
        // Set before the count-down so that the guard does not count a second time; taking a latch
        // below zero is undefined.
        counted = true;
        idsMade.count_down();
        const Clock::time_point sortStep = MailPerformanceLog::now();
        // The reader is released before this point, so the sorting can overlap with its last map.
        index.dateKeyAt = dateKeys(entries);
        index.newestFirst = newestFirstOrder(index.dateKeyAt);
        MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.sort"), sortStep, entriesDetail(n),
                                   0.05);
        // An exact reversal, so entries with equal dates are reversed too: 1, 0, 2 becomes 2, 0,
        // 1.
        index.oldestFirst = index.newestFirst;
        std::reverse(index.oldestFirst.begin(), index.oldestFirst.end());
    };
    const auto readCacheFile = [&] {
        const std::optional<QByteArray> file = readDerivedCacheFile();
        if (!file)
            return;
        // The wait function travels with the list and table because both may still be filling on
        // the other thread when this is made.
        const EntryIDs ids{index.entryIDs, index.entryByID, [&idsMade] { idsMade.wait(); }};
        // If this gives nothing, cached stays empty and the data is worked out below, just as with
        // no file.
        cached = derivedPart(*file, signature, entries, ids);
        if (cached)
            MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.derivedCache"), step,
                                       entriesDetail(n), 0.01);
    };
    if (useCacheFile) {
        // Both lambdas use locals of this function by reference, and the code below reads what
        // they made, so both must have finished when this returns.
        Tasks::sideBySide(Tasks::userPool(), makeIDsAndOrders, readCacheFile);
    } else {
        makeIDsAndOrders();
    }
    if (control.stopRequested())
        return stopped();

    step = MailPerformanceLog::now();
    // Either branch must leave account keys, threads, titles, options and the byte total filled.
    // Only the second also fills subjectKeyAt.
    if (cached) {
        index.accountKeyAt = std::move(cached->accountKeyAt);
        index.threads = std::move(cached->threads);
        index.accountTitleByKey = std::move(cached->accountTitleByKey);
        index.accountOptions = std::move(cached->accountOptions);
        index.locationOptions = std::move(cached->locationOptions);
        index.totalBytes = cached->totalBytes;
        index.derivedFromCache = true;
    } else {
        cached.reset();
        QHash<QString, int> countOfKey;
        index.accountKeyAt.reserve(n);
        index.subjectKeyAt.reserve(n);
        // Without rules by address, the scope of an entry that names its
        // account depends on that name alone: worked out once per name, and
        // its key shared by all those entries.
        const bool addressRules = std::any_of(index.mergeRules.keyBegin(), index.mergeRules.keyEnd(),
                                              [](const QString& key) { return key.startsWith(u"email:"); });
        QHash<QString, ArchiveScope> scopeOfAccount;
        // Declared outside the loop because scope may point to it; it is overwritten for each
        // entry that cannot use a shared scope.
        ArchiveScope own;
        for (int i = 0; i < n; ++i) {
            const ArchivedEmailRecord& record = entries.at(i).record;
            const ArchiveScope* scope = &own;
            // A missing or empty account name cannot serve as a lookup key, so such entries get
            // their scope one by one, as do all entries once an address rule exists.
            if (!addressRules && record.accountName && !record.accountName->isEmpty()) {
                auto known = scopeOfAccount.find(*record.accountName);
                if (known == scopeOfAccount.end()) {
                    known = scopeOfAccount.insert(
                        *record.accountName, ArchiveAccountScope::scopeWithRules(record, index.accounts, index.mergeRules));
                    index.accountTitleByKey.insert(known->key, known->title);
                }
                // Valid only for this pass of the loop: a later insert into the hash may move its
                // contents.
                scope = &*known;
            } else {
                own = ArchiveAccountScope::scopeWithRules(record, index.accounts, index.mergeRules);
                index.accountTitleByKey.insert(own.key, own.title);
            }
            // One append per entry to each list, in entry order, keeps index and position the
            // same.
            index.accountKeyAt.append(scope->key);
            ++countOfKey[scope->key];
            index.subjectKeyAt.append(LibraryThreads::normalizedSubjectKey(record.subject, index.entryIDs.at(i)));
            index.totalBytes += record.sizeBytes;
            // The mask is zero at 0, 16384, 32768 and so on, so a stop is noticed during a long
            // loop without asking for each entry.
            if ((i & 0x3FFF) == 0 && control.stopRequested())
                return stopped();
        }
        // Hash order is arbitrary, so the options need the sort that follows. Titles are read
        // after the loop; where entries gave one key different titles, the last one inserted
        // stands.
        for (auto it = countOfKey.cbegin(); it != countOfKey.cend(); ++it)
            index.accountOptions.append({it.key(), index.accountTitleByKey.value(it.key()), it.value()});
        sortAccountOptions(index.accountOptions);
        // Location counts cover the whole library, so the list of positions is simply 0 to n - 1.
        QList<int> all(n);
        for (int i = 0; i < n; ++i)
            all[i] = i;
        index.locationOptions = locationOptions(entries, all, index.locations);

        const Clock::time_point threadStep = MailPerformanceLog::now();
        // Needs the complete entryIDs and subjectKeyAt, both parallel to entries, so it cannot
        // move into the loop above.
        index.threads = LibraryThreads::threadKeys(entries, index.entryIDs, index.subjectKeyAt);
        MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.threadKeys"), threadStep,
                                   entriesDetail(n), 0.05);
        if (control.stopRequested())
            return stopped();

        MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.derivedBuild"), step,
                                   entriesDetail(n), 0.05);
    }

    step = MailPerformanceLog::now();
    // Made here and not on first use, because subjectGroups() returns this list without any once
    // flag. Needs the threads from whichever branch ran, plus the date order.
    index.newestSubjectGroups = makeSubjectGroups(index.newestFirst, entries, index.threads, index.dateKeyAt);
    MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex.subjectGroups"), step,
                               entriesDetail(n), 0.05);
    // The oldest-first threads and each account's lists wait for their
    // first use (LibraryStore prepares them once the index is shown).
    index.later = std::make_shared<ArchiveLibraryIndex::Later>();

    MailPerformanceLog::finish(QStringLiteral("ArchiveLibrary.rebuildIndex"), begin,
                               entriesDetail(n) + QStringLiteral(" accounts=")
                                   + QString::number(index.accountOptions.size()),
                               0.02);
    const double elapsed = std::chrono::duration<double>(MailPerformanceLog::now() - begin).count();
    ArchiveLibraryStartupLog::mark(QStringLiteral("ArchiveLibrary rebuildIndex end entries=") + QString::number(n)
                                   + QStringLiteral(" elapsed=") + QString::number(elapsed, 'f', 3) + u's');
    return index;
}

} // namespace LibraryIndex
