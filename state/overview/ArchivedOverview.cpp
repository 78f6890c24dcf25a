/*
 * Sums archived messages by account scope, year and mailbox, and judges from presence data and
 * scan statistics which years can be deleted in the mail client. buildGroups makes the tree;
 * computeFigures walks it and gives each folder a status, each year a verdict or a hold, and the
 * totals of freeable and removed mail. The text functions then turn those figures into badges, a
 * headline, reasons and a way out. Statuses are stored under FolderRow::id and holds under the
 * year's key, so they must be read with the groups they were computed from. A stop request makes
 * both long walks return an empty result, not a partial one.
 */
#include "state/overview/ArchivedOverview.h"

#include "platform/MailApplication.h"
#include "platform/ExistingFiles.h"
#include "platform/Localization.h"
#include "platform/Stoppable.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>
#include <unordered_map>

namespace ArchivedOverview {
namespace {

const QString& unclassifiedKey()
{
    static const QString key = QStringLiteral("legacy-unclassified");
    return key;
}

// Without a control the work cannot be stopped and runs to its end.
bool stopped(const Tasks::Control* control)
{
    return control && control->stopRequested();
}

// Folder rows of one year and of one group's rows: bytes descending, then the
// mailbox display name in plain string order.
bool folderBefore(const FolderRow& a, const FolderRow& b, const QHash<QString, QString>& displayNames)
{
    if (a.bytes != b.bytes)
        return a.bytes > b.bytes;
    return displayNames.value(a.mailbox) < displayNames.value(b.mailbox);
}

// An entry that is not in the map counts as unknown and not as missing, so a gap in the presence
// data does not make mail look deleted.
ArchivedOriginalPresenceStatus presenceOf(const ArchivedEntry& entry,
                                          const QHash<QString, ArchivedOriginalPresenceStatus>& presence)
{
    // Every folder of every figure looks its entries up here: one key per
    // thread, reused, instead of a new string per entry.
    thread_local QString key;
    entry.writeID(key);
    return presence.value(key, ArchivedOriginalPresenceStatus::unknown);
}

} // namespace

ArchiveScope scope(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts,
                   const QHash<QString, QString>& mergeRules)
{
    // The owner of an external archive folder goes first; the merge rules are applied only when
    // there is none.
    if (std::optional<ArchiveScope> owner = ArchiveAccountScope::externalArchiveFolderOwner(record, accounts))
        return *owner;
    return ArchiveAccountScope::scopeWithRules(record, accounts, mergeRules);
}

QString FolderRow::id() const
{
    // The figures keep folder status, presence and the unjudged set under this id. Prefix "a1",
    // mailbox "INBOX" and year 2023 give "a1#INBOX#2023". Changing the format on one side only
    // would make lookups fall back to their default, which for a status is checking.
    return accountPrefix + u'#' + mailbox + u'#' + QString::number(year);
}

QList<Group> buildGroups(const QList<ArchivedEntry>& entries, const QList<MailDataScanner::MailAccount>& accounts,
                         const QHash<QString, QString>& mergeRules, const Tasks::Control* control)
{
    // The list is implicitly shared, so this wraps a handle to the entries and does not copy each
    // of them.
    return buildGroups(std::make_shared<const QList<ArchivedEntry>>(entries), accounts, mergeRules, control);
}

QList<Group> buildGroups(std::shared_ptr<const QList<ArchivedEntry>> shared,
                         const QList<MailDataScanner::MailAccount>& accounts, const QHash<QString, QString>& mergeRules,
                         const Tasks::Control* control)
{
    // `shared` must not be null. The first pass below gives every entry a group and a row and adds
    // up the sums; the second sorts and nests the rows into years. The result is empty for a
    // stopped run as well as for no entries, so a caller that has to tell them apart must ask the
    // control.
    const QList<ArchivedEntry>& entries = *shared;
    // Records of one account share their scope inputs; most libraries hold a
    // handful of accounts, so the scope is worked out once per distinct input.
    struct ScopeInput {
        QString accountName;
        // An absent account name and an empty one both end up as an empty string in accountName;
        // this flag keeps their inputs apart.
        bool hasAccountName;
        QString mailbox;
        QString sender;
        QString recipients;
        bool operator==(const ScopeInput&) const = default;
    };
    struct ScopeInputHash {
        size_t operator()(const ScopeInput& s) const noexcept
        {
            return qHashMulti(0, s.accountName, s.hasAccountName, s.mailbox, s.sender, s.recipients);
        }
    };
    // Several inputs can lead to the same group: groupIndex joins them again by the key of their
    // scope.
    std::unordered_map<ScopeInput, qsizetype, ScopeInputHash> groupOfScope;

    // A folder of one group: the records' account prefix, mailbox and year.
    struct RowKey {
        qsizetype group;
        QString prefix;
        QString mailbox;
        int year;
        bool operator==(const RowKey&) const = default;
    };
    struct RowKeyHash {
        size_t operator()(const RowKey& k) const noexcept { return qHashMulti(0, k.group, k.prefix, k.mailbox, k.year); }
    };
    // The value is a position in the group's list of rows. A pointer would not do, because adding
    // a row can move the rows already there.
    std::unordered_map<RowKey, qsizetype, RowKeyHash> rowOfKey;

    // First pass: only indices, sums and sort keys. A folder keeps its
    // entries' positions; no entry is copied.
    struct RowBuild {
        FolderRow row;
        std::vector<qsizetype> members;
    };
    QHash<QString, qsizetype> groupIndex;
    QList<Group> building;
    std::vector<std::vector<RowBuild>> rows; // by group
    // Indexed by the entry's position in the list, like the members of a row, and therefore sized
    // for all entries at once.
    std::vector<qint64> dateKey(size_t(entries.size()));
    const MessageYear::Reader messageYears;
    const bool addressRules = std::any_of(mergeRules.keyBegin(), mergeRules.keyEnd(),
                                          [](const QString& key) { return key.startsWith(QLatin1String("email:")); });
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The control is asked at entry 0, 1024, 2048 and so on, which keeps the loop cheap and
        // still ends it soon after a request.
        if ((i & 1023) == 0 && stopped(control))
            return {};
        const ArchivedEntry& entry = entries.at(i);
        const ArchivedEmailRecord& record = entry.record;
        // A record with an account name needs its addresses only for the
        // rules that group by address.
        const bool named = record.accountName && !record.accountName->isEmpty();
        const bool addressesMatter = !named || addressRules;
        // Leaving the addresses out lets all records of a named account and mailbox share one
        // input. With them in, each different sender or recipient text would cost another scope
        // computation.
        ScopeInput input{record.accountName.value_or(QString()), record.accountName.has_value(), record.mailbox,
                         addressesMatter ? record.sender : QString(), addressesMatter ? record.recipients : QString()};
        auto found = groupOfScope.find(input);
        if (found == groupOfScope.end()) {
            // Computed from the first record with this input and reused for the later ones. Any
            // record field that can change the scope must therefore be part of ScopeInput, or
            // later records land in the first one's group.
            const ArchiveScope s = scope(record, accounts, mergeRules);
            qsizetype g = groupIndex.value(s.key, -1);
            if (g < 0) {
                g = building.size();
                groupIndex.insert(s.key, g);
                Group group;
                group.key = s.key;
                group.title = s.title;
                building.append(std::move(group));
                // Keeps `rows` in step with `building`: the rows at index g belong to the group at
                // index g.
                rows.emplace_back();
            }
            found = groupOfScope.emplace(std::move(input), g).first;
        }
        const qsizetype g = found->second;
        Group& group = building[g];
        ++group.count;
        group.bytes += record.sizeBytes;

        const bool dated = record.date && record.date->isValid();
        // Without an account identifier the group's key serves as the prefix. A merged group can
        // hold records with different identifiers, so the same mailbox and year may appear in it
        // once per prefix.
        RowKey key {g, record.accountIdentifier ? *record.accountIdentifier : group.key, record.mailbox,
                    messageYears.of(record.date)};
        auto row = rowOfKey.find(key);
        if (row == rowOfKey.end()) {
            // The row copies prefix, mailbox and year out of `key` here, before the emplace below
            // moves the key into the map.
            RowBuild b;
            b.row.accountPrefix = key.prefix;
            b.row.mailbox = key.mailbox;
            b.row.year = key.year;
            rows[size_t(g)].push_back(std::move(b));
            row = rowOfKey.emplace(std::move(key), qsizetype(rows[size_t(g)].size()) - 1).first;
        }
        RowBuild& b = rows[size_t(g)][size_t(row->second)];
        ++b.row.count;
        b.row.bytes += record.sizeBytes;
        b.members.push_back(i);
        // Undated records sort after every dated one.
        dateKey[size_t(i)] = dated ? record.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    }

    // Second pass: members, rows and groups are put in order, and each group's rows are moved into
    // its years.
    QList<Group> groups;
    groups.reserve(building.size());
    for (qsizetype g = 0; g < building.size(); ++g) {
        if (stopped(control))
            return {};
        Group& group = building[g];
        std::vector<RowBuild>& groupRows = rows[size_t(g)];
        // Worked out once per mailbox, since the row sort compares names again and again. It has
        // to be filled for all rows before that sort, because folderBefore reads an absent name as
        // an empty string.
        QHash<QString, QString> displayNames;
        for (RowBuild& b : groupRows) {
            if (!displayNames.contains(b.row.mailbox))
                displayNames.insert(b.row.mailbox, MailboxDisplayName::string(b.row.mailbox));
            // The order of entrySort, on the keys worked out above.
            std::stable_sort(b.members.begin(), b.members.end(), [&](qsizetype x, qsizetype y) {
                // Newest first; equal dates fall back to the subject, and the stable sort leaves
                // what is still equal in the order of the list. Undated entries share one key, so
                // among themselves they are ordered by subject.
                const qint64 dx = dateKey[size_t(x)];
                const qint64 dy = dateKey[size_t(y)];
                if (dx != dy)
                    return dx > dy;
                return entries.at(x).record.subject < entries.at(y).record.subject;
            });
            b.row.entries = FolderEntries(shared, std::move(b.members));
            b.members = {};
        }
        // The loop below opens a new year whenever the year differs from the last one, so rows of
        // the same year have to lie side by side. Sorting by size alone would produce the same
        // year several times.
        std::stable_sort(groupRows.begin(), groupRows.end(), [&](const RowBuild& x, const RowBuild& y) {
            if (x.row.year != y.row.year)
                return x.row.year > y.row.year;
            return folderBefore(x.row, y.row, displayNames);
        });
        for (RowBuild& b : groupRows) {
            FolderRow& row = b.row;
            if (group.years.isEmpty() || group.years.last().year != row.year) {
                YearGroup year;
                year.year = row.year;
                year.key = group.key + u'#' + QString::number(row.year);
                // Taken from the year's first row, which after the sort is its folder with the
                // most bytes. computeFigures uses this prefix for the totals of undownloaded and
                // partly downloaded mail.
                year.accountPrefix = row.accountPrefix;
                group.years.append(std::move(year));
            }
            YearGroup& year = group.years.last();
            year.count += row.count;
            year.bytes += row.bytes;
            year.folders.append(std::move(row));
        }
        // Years come out descending with 0 (no date) last, since a real year
        // is always above 0.
        groups.append(std::move(group));
    }
    // The key settles equal sizes, so groups do not change places between two runs over the same
    // library.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.key < b.key;
    });
    return groups;
}

// ---------------------------------------------------------------------------

QString title(RowStatus status)
{
    // Without a default label the compiler can point out a status that was added to RowStatus but
    // not here; symbol and tone are built the same way.
    switch (status) {
    case RowStatus::checking: return L("检查中");
    case RowStatus::unavailable: return L("未检查");
    case RowStatus::cleanable: return L("可清理");
    case RowStatus::incomplete: return L("待归档");
    case RowStatus::serverUnbacked:
        return L("只在服务器上");
    case RowStatus::pendingReview: return L("待确认");
    case RowStatus::completed: return L("已清理");
    case RowStatus::undated:
        return L("无日期");
    }
    return {};
}

QString title(RowStatus status, qint64 serverOnly, qint64 partial)
{
    // The mail that holds the row, under the name it has on every page.
    if (status == RowStatus::serverUnbacked && serverOnly < 1 && partial >= 1)
        return L("只下载了一部分");
    return title(status);
}

QString symbol(RowStatus status)
{
    switch (status) {
    case RowStatus::checking: return QStringLiteral("hourglass");
    case RowStatus::unavailable: return QStringLiteral("exclamationmark.triangle.fill");
    case RowStatus::cleanable: return QStringLiteral("checkmark.seal.fill");
    case RowStatus::incomplete: return QStringLiteral("tray.and.arrow.down.fill");
    case RowStatus::serverUnbacked: return QStringLiteral("exclamationmark.icloud.fill");
    case RowStatus::pendingReview: return QStringLiteral("questionmark.circle.fill");
    case RowStatus::completed: return QStringLiteral("checkmark.circle.fill");
    case RowStatus::undated:
        return QStringLiteral("calendar.badge.exclamationmark");
    }
    return {};
}

QString tone(RowStatus status)
{
    // Red is left to the one status in which deleting would also take mail that exists only on the
    // server. Orange marks rows that still need a check, a confirmation or an archive run.
    switch (status) {
    case RowStatus::checking:
    case RowStatus::completed:
    case RowStatus::undated:
        return QStringLiteral("secondary");
    case RowStatus::unavailable:
    case RowStatus::incomplete:
    case RowStatus::pendingReview: return QStringLiteral("orange");
    case RowStatus::cleanable: return QStringLiteral("green");
    case RowStatus::serverUnbacked: return QStringLiteral("red");
    }
    return {};
}

void PresenceCounts::add(const PresenceCounts& other)
{
    present += other.present;
    missing += other.missing;
    unknown += other.unknown;
}

QString statisticsPrefix(const QString& accountPrefix)
{
    // Accounts without a usable prefix share one key in the scan's statistics: "mail-account:x"
    // and an empty prefix both become "legacy-unclassified", while "a1" stays as it is. Callers
    // must translate a row's prefix here before they look up years or counts.
    if (accountPrefix.isEmpty() || accountPrefix.startsWith(QLatin1String("mail-account:"))
        || accountPrefix.startsWith(QLatin1String("usergroup:")))
        return unclassifiedKey();
    return accountPrefix;
}

std::optional<QHash<int, qint64>> yearMap(const QList<AccountYearStatGroup>& stats, const QString& accountPrefix)
{
    // No value means that the account is not in the statistics at all, while an empty map means
    // that it is listed without years. If a prefix or a year occurs twice, the first one counts.
    for (const AccountYearStatGroup& group : stats) {
        if (group.accountPrefix != accountPrefix)
            continue;
        QHash<int, qint64> map;
        for (const YearStat& year : group.years)
            if (!map.contains(year.year))
                map.insert(year.year, year.messageCount);
        return map;
    }
    return std::nullopt;
}

qint64 indexedOnlyCount(const StatusInputs& inputs, const QString& accountPrefix, int year)
{
    // This count includes the partly downloaded mail, so callers subtract partialCount to get the
    // mail that lies wholly on the server. An account or year without an entry gives 0.
    const auto account = inputs.undownloadedYearCountsByAccount.constFind(accountPrefix);
    if (account == inputs.undownloadedYearCountsByAccount.cend())
        return 0;
    return account->value(year, 0);
}

qint64 partialCount(const StatusInputs& inputs, const QString& accountPrefix, int year)
{
    const auto account = inputs.partialYearCountsByAccount.constFind(accountPrefix);
    if (account == inputs.partialYearCountsByAccount.cend())
        return 0;
    // The cap keeps the difference between the two counts from going below zero: 5 partial out of
    // 3 undownloaded become 3, which leaves 0 as server-only.
    return std::min(account->value(year, 0), indexedOnlyCount(inputs, accountPrefix, year));
}

PresenceCounts presenceCounts(const FolderRow& folder, const QHash<QString, ArchivedOriginalPresenceStatus>& presence)
{
    // Counts entries, not messages: a message with two entries in the folder counts twice here,
    // unlike the freeable and removed totals, which go by record id.
    PresenceCounts counts;
    for (const ArchivedEntry& entry : folder.entries) {
        switch (presenceOf(entry, presence)) {
        case ArchivedOriginalPresenceStatus::present: ++counts.present; break;
        case ArchivedOriginalPresenceStatus::missing: ++counts.missing; break;
        case ArchivedOriginalPresenceStatus::unknown: ++counts.unknown; break;
        }
    }
    return counts;
}

bool statisticsKnown(const FolderRow& folder, const PresenceCounts& counts, const StatusInputs& inputs)
{
    // With no original left there is nothing a deletion could take, so it does not matter whether
    // the year was scanned.
    if (counts.present < 1)
        return true;
    // A year the scan listed mail of was scanned, whether that mail lies in
    // junk (which the statistics leave out) or has no date (year 0).
    const QString prefix = statisticsPrefix(folder.accountPrefix);
    const auto years = inputs.scannedAccountYears.constFind(prefix);
    if (years != inputs.scannedAccountYears.cend() && years->contains(folder.year))
        return true;
    // The second source of evidence is a count above zero. An account that is listed without mail
    // in this year does not make the year known.
    const std::optional<QHash<int, qint64>> scanned = yearMap(inputs.mailAccountYearStats, prefix);
    return scanned && scanned->value(folder.year, 0) > 0;
}

RowStatus folderStatus(const FolderRow& folder, const PresenceCounts& counts, const StatusInputs& inputs)
{
    // The checks run in order and the first that applies decides. With nothing present, one
    // missing original is enough for completed, whatever number of entries is unknown.
    if (counts.present == 0 && counts.missing >= 1)
        return RowStatus::completed;
    // Nothing present and nothing missing: the entries are all unknown, so somebody has to confirm
    // them.
    if (counts.present == 0)
        return RowStatus::pendingReview;
    // A smart mailbox that selects by date never reaches mail without one.
    if (folder.year == MessageYear::none)
        return RowStatus::undated;
    // Nothing is known of an account or year the scan did not count (not
    // scanned, outside the scan's range, a key that names no account): a
    // clean-up there could delete mail that was never archived.
    if (!statisticsKnown(folder, counts, inputs))
        return RowStatus::pendingReview;
    const QString prefix = statisticsPrefix(folder.accountPrefix);
    // Deleting by date in the mail client takes the server's copies too, so
    // any mail held only on the server keeps the year back.
    if (indexedOnlyCount(inputs, prefix, folder.year) >= 1)
        return RowStatus::serverUnbacked;
    // Asked after the server check, so a year with both kinds of mail shows the server status.
    // Cleanable is not final either: computeFigures lowers it to incomplete when an archived copy
    // cannot be found.
    const std::optional<QHash<int, qint64>> unbacked = yearMap(inputs.unbackedAccountYearStats, prefix);
    if (unbacked && unbacked->value(folder.year, 0) > 0)
        return RowStatus::incomplete;
    return RowStatus::cleanable;
}

bool yearIsCleanable(const YearGroup& year, const QHash<QString, RowStatus>& folderStatus,
                     const QSet<QString>& unjudged)
{
    // A date filter takes the whole year, so one blocking folder refuses it, and a folder without
    // a stored status blocks as checking. Completed folders neither block nor help: cleanable
    // beside completed gives true, completed alone gives false.
    bool anyCleanable = false;
    for (const FolderRow& folder : year.folders) {
        const QString id = folder.id();
        // pendingReview also stands for folders with originals in a year that was not scanned, and
        // those must block. Once they are caught here, a folder still pending has no original
        // present and can be passed over.
        if (unjudged.contains(id))
            return false;
        switch (folderStatus.value(id, RowStatus::checking)) {
        case RowStatus::checking:
        case RowStatus::unavailable:
        case RowStatus::incomplete:
        case RowStatus::serverUnbacked:
        case RowStatus::undated:
            return false;
        case RowStatus::cleanable: anyCleanable = true; break;
        case RowStatus::pendingReview:
        case RowStatus::completed: break;
        }
    }
    return anyCleanable;
}

CopyCheck copiesOnDisk()
{
    // Held by a shared pointer, so every copy of the returned function asks the same listings,
    // which live as long as the last copy.
    auto listings = std::make_shared<Platform::FolderListings>();
    return [listings](const ArchivedEntry& entry) {
        const QString& relative = entry.record.emlRelativePath;
        if (relative.isEmpty() || relative.startsWith(u'/') || entry.locationRootPath.isEmpty())
            return false;
        // Each part must be a plain name, so that the joined path stays below the location's root
        // as written: "2021/a.eml" is looked up, while "2021//a.eml" and "../a.eml" count as no
        // copy.
        for (const QStringView part : QStringView(relative).split(u'/'))
            if (part.isEmpty() || part == u"." || part == u"..")
                return false;
        return listings->exists(entry.locationRootPath + u'/' + relative);
    };
}

Figures computeFigures(const QList<Group>& groups, const StatusInputs& inputs, const Tasks::Control* control,
                       const CopyCheck& copyExists)
{
    Figures figures;
    // The messages still in the mail client with a copy that is there now,
    // in any location (every entry of a message shares its presence).
    QSet<QString> copied;
    // Runs over all groups before any folder is judged, because a copy in one location also covers
    // the message's entries elsewhere. Without a check function this is skipped, and no folder is
    // held back for a lost copy.
    if (copyExists) {
        for (const Group& group : groups) {
            if (stopped(control))
                return {};
            // The file is asked for last: only for originals still present, and no more once a
            // copy of the message has been found.
            for (const YearGroup& year : group.years)
                for (const FolderRow& folder : year.folders)
                    for (const ArchivedEntry& entry : folder.entries)
                        if (presenceOf(entry, inputs.presenceByEntryID) == ArchivedOriginalPresenceStatus::present
                            && !copied.contains(entry.record.id) && copyExists(entry))
                            copied.insert(entry.record.id);
        }
    }
    // These two sets span all groups, while groupSeen starts anew for each. A message in two
    // groups therefore counts in both group sums but once in the total, so the group sums can add
    // up to more than the total.
    QSet<QString> freeableSeen;
    QSet<QString> removedSeen;
    // Each entry's presence is looked up once (its id is built for it) and
    // kept for the folder's counts, removed and freeable sums.
    std::vector<ArchivedOriginalPresenceStatus> statuses;
    for (const Group& group : groups) {
        if (stopped(control))
            return {};
        Totals groupFreeable;
        QSet<QString> groupSeen;
        QList<int> cleanable;
        for (const YearGroup& year : group.years) {
            PresenceCounts yearCounts;
            YearHold yearHold;
            QSet<QString> heldPrefixes;
            // Runs parallel to the year's folders. Freeable mail can be summed only after the
            // whole year is judged, and by then `statuses` holds just the last folder.
            std::vector<std::vector<ArchivedOriginalPresenceStatus>> yearStatuses;
            yearStatuses.reserve(size_t(year.folders.size()));
            for (const FolderRow& folder : year.folders) {
                statuses.clear();
                statuses.reserve(size_t(folder.entries.size()));
                PresenceCounts counts;
                for (const ArchivedEntry& entry : folder.entries) {
                    const ArchivedOriginalPresenceStatus status = presenceOf(entry, inputs.presenceByEntryID);
                    statuses.push_back(status);
                    switch (status) {
                    case ArchivedOriginalPresenceStatus::present: ++counts.present; break;
                    case ArchivedOriginalPresenceStatus::missing: ++counts.missing; break;
                    case ArchivedOriginalPresenceStatus::unknown: ++counts.unknown; break;
                    }
                }
                const QString id = folder.id();
                figures.folderPresence.insert(id, counts);
                RowStatus status = folderStatus(folder, counts, inputs);
                // Counts originals in the mail client for which the pass above found no copy
                // anywhere. One is enough: 200 present with 1 copy gone turns the folder from
                // cleanable to incomplete.
                qint64 copiesGone = 0;
                if (copyExists && status == RowStatus::cleanable) {
                    for (qsizetype i = 0; i < folder.entries.size(); ++i)
                        if (statuses[size_t(i)] == ArchivedOriginalPresenceStatus::present
                            && !copied.contains(folder.entries.at(i).record.id))
                            ++copiesGone;
                    if (copiesGone >= 1)
                        status = RowStatus::incomplete;
                }
                // Status and unjudged mark must be stored for all folders of the year before
                // yearIsCleanable reads them below.
                figures.folderStatus.insert(id, status);
                const bool judged = statisticsKnown(folder, counts, inputs);
                if (!judged)
                    figures.unjudgedFolders.insert(id);
                yearHold.copiesGone += copiesGone;
                // A folder adds to at most one of these three reasons. Undated comes first because
                // a new scan would not help it. A judged folder that is still pending has nothing
                // present, hence its unknown count is taken.
                if (status == RowStatus::undated)
                    yearHold.undated += counts.present;
                else if (!judged)
                    yearHold.unscanned += counts.present;
                else if (status == RowStatus::pendingReview)
                    yearHold.unconfirmed += counts.unknown;
                // Only folders held by server or unarchived mail name their account here. A set is
                // used because several folders of one account share the same counts for the year.
                if (status == RowStatus::serverUnbacked || status == RowStatus::incomplete)
                    heldPrefixes.insert(statisticsPrefix(folder.accountPrefix));
                yearCounts.add(counts);
                for (qsizetype i = 0; i < folder.entries.size(); ++i) {
                    if (statuses[size_t(i)] != ArchivedOriginalPresenceStatus::missing)
                        continue;
                    const ArchivedEmailRecord& record = folder.entries.at(i).record;
                    // A message is added once, with the size of the first entry met.
                    if (!removedSeen.contains(record.id)) {
                        removedSeen.insert(record.id);
                        ++figures.removed.count;
                        figures.removed.bytes += record.sizeBytes;
                    }
                }
                yearStatuses.push_back(statuses);
            }
            figures.yearPresence.insert(year.key, yearCounts);
            figures.presence.add(yearCounts);
            figures.undownloaded += indexedOnlyCount(inputs, statisticsPrefix(year.accountPrefix), year.year);
            figures.partial += partialCount(inputs, statisticsPrefix(year.accountPrefix), year.year);
            // Mail of a year that is not cleanable never reaches the freeable sums, even from a
            // folder that is cleanable by itself.
            if (!yearIsCleanable(year, figures.folderStatus, figures.unjudgedFolders)) {
                // The mail of the account and year the mail client would
                // delete with the year, counted once per account.
                for (const QString& prefix : std::as_const(heldPrefixes)) {
                    const qint64 partial = partialCount(inputs, prefix, year.year);
                    // Splits one count in two: 12 undownloaded with 4 of them partial give 8
                    // server-only and 4 partial.
                    yearHold.serverOnly += indexedOnlyCount(inputs, prefix, year.year) - partial;
                    yearHold.partial += partial;
                    if (const std::optional<QHash<int, qint64>> unbacked
                        = yearMap(inputs.unbackedAccountYearStats, prefix))
                        yearHold.unarchived += unbacked->value(year.year, 0);
                }
                // A year can be refused without any reason to show: if all its folders are
                // completed, every count stays 0 and no hold is stored.
                if (!yearHold.isEmpty())
                    figures.yearHolds.insert(year.key, yearHold);
                continue;
            }
            if (year.year != MessageYear::none)
                cleanable.append(year.year);
            for (qsizetype f = 0; f < year.folders.size(); ++f) {
                const FolderRow& folder = year.folders.at(f);
                const std::vector<ArchivedOriginalPresenceStatus>& folderStatuses = yearStatuses[size_t(f)];
                for (qsizetype i = 0; i < folder.entries.size(); ++i) {
                    if (folderStatuses[size_t(i)] != ArchivedOriginalPresenceStatus::present)
                        continue;
                    const ArchivedEmailRecord& record = folder.entries.at(i).record;
                    // The group's sum and the overall sum are checked apart, since the message may
                    // already have been counted through another group.
                    if (!groupSeen.contains(record.id)) {
                        groupSeen.insert(record.id);
                        ++groupFreeable.count;
                        groupFreeable.bytes += record.sizeBytes;
                    }
                    if (!freeableSeen.contains(record.id)) {
                        freeableSeen.insert(record.id);
                        ++figures.freeable.count;
                        figures.freeable.bytes += record.sizeBytes;
                    }
                }
            }
        }
        // The groups list their years newest first; this list goes out in ascending order.
        std::sort(cleanable.begin(), cleanable.end());
        cleanable.erase(std::unique(cleanable.begin(), cleanable.end()), cleanable.end());
        figures.groupFreeable.insert(group.key, groupFreeable);
        figures.cleanableYears.insert(group.key, cleanable);
    }
    return figures;
}

void YearHold::add(const YearHold& other)
{
    // The headline adds up the holds of all years here. A new kind of reason has to be added to
    // this sum, to holdReason and to holdWayOut, or it gets lost on the way to the text.
    serverOnly += other.serverOnly;
    partial += other.partial;
    unarchived += other.unarchived;
    copiesGone += other.copiesGone;
    unscanned += other.unscanned;
    unconfirmed += other.unconfirmed;
    undated += other.undated;
}

QString holdReason(const YearHold& hold)
{
    using CorvaneFormatters::groupedCount;
    // One piece per reason with a count, joined without a closing full stop, because the
    // headline's sentences add their own. A hold without counts gives an empty text, so callers
    // check for that first.
    QStringList pieces;
    if (hold.serverOnly >= 1)
        pieces << L("%@ 封只在服务器上，Mail 还没有下载", groupedCount(hold.serverOnly));
    if (hold.partial >= 1)
        pieces << L("%@ 封只下载了一部分，附件还在服务器上", groupedCount(hold.partial));
    if (hold.unarchived >= 1)
        pieces << L("%@ 封还没有归档", groupedCount(hold.unarchived));
    if (hold.copiesGone >= 1)
        pieces << L("%@ 封的归档副本现在找不到", groupedCount(hold.copiesGone));
    if (hold.unscanned >= 1)
        pieces << L("%@ 封所在的账号或年份还没有扫描过", groupedCount(hold.unscanned));
    if (hold.unconfirmed >= 1)
        pieces << L("%@ 封还没能和 Mail 里的原件对上", groupedCount(hold.unconfirmed));
    if (hold.undated >= 1)
        pieces << L("%@ 封没有日期，按日期筛选的智能邮箱选不到它们", groupedCount(hold.undated));
    return pieces.join(L("；"));
}

QString holdWayOut(const YearHold& hold, bool severalYears, bool onMac)
{
    const QString cleanable = severalYears ? L("这些年份就可以清理了") : L("这一年就可以清理了");
    // Each comparison adds 1 or 0, so this is the number of different reasons and not of messages:
    // 500 server-only and 2 unarchived messages make 2.
    const int reasons = (hold.serverOnly >= 1) + (hold.partial >= 1) + (hold.unarchived >= 1) + (hold.copiesGone >= 1)
        + (hold.unscanned >= 1) + (hold.unconfirmed >= 1) + (hold.undated >= 1);
    // A reason alone says "them"; beside others, each names its mail.
    if (reasons == 1) {
        // Off the Mac the store is a copy: only the mail client on the Mac
        // can download the mail, and only a new copy brings it here.
        if (hold.serverOnly >= 1 && onMac)
            return L("先让 Mail 把它们下载到这台电脑，再重新扫描、归档，%@。", cleanable);
        if (hold.serverOnly >= 1)
            return L(
                "先在 Mac 上让 Mail 把它们下载下来，再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档，%@。",
                cleanable);
        if (hold.partial >= 1 && onMac)
            return L("在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，Mail "
                     "就会把它们完整下载到这台电脑；再重新扫描、归档，%@。",
                     cleanable);
        if (hold.partial >= 1)
            return L("在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail "
                     "把它们完整下载；再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档，%@。",
                     cleanable);
        if (hold.unarchived >= 1)
            return L("归档这些邮件后，%@。", cleanable);
        if (hold.copiesGone >= 1)
            return L("接上存放这些归档的磁盘，或重新归档这些邮件，%@。", cleanable);
    }
    // Reached with several reasons, or with unscanned, unconfirmed or undated mail alone, for
    // which there is no sentence above.
    QStringList ways;
    // Downloading comes first: once the mail is on this machine in full, the
    // scan and the archive take the unarchived messages along.
    QStringList downloads;
    if (hold.serverOnly >= 1)
        downloads << (onMac ? L("让 Mail 把只在服务器上的邮件下载到这台电脑")
                            : L("在 Mac 上让 Mail 把只在服务器上的邮件下载下来"));
    if (hold.partial >= 1)
        downloads << (onMac ? L("在 Mail 里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载")
                            : L("在 Mac 上的 Mail 里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），"
                                "让它们完整下载"));
    // All downloads go into one step, because a single scan and archive run follows them. The step
    // for unarchived mail is therefore needed only when there is nothing to download.
    if (!downloads.isEmpty() && onMac)
        ways << L("先%@，再重新扫描、归档。", downloads.join(L("，并")));
    else if (!downloads.isEmpty())
        ways << L("先%@，再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。", downloads.join(L("，并")));
    else if (hold.unarchived >= 1)
        ways << L("归档还没有归档的邮件。");
    if (hold.copiesGone >= 1)
        ways << L("接上存放这些归档的磁盘，或重新归档找不到副本的邮件。");
    // Whether doing the above is all it takes.
    const bool thenCleanable = !ways.isEmpty() && hold.unscanned == 0 && hold.unconfirmed == 0 && hold.undated == 0;
    // The closing full stop is cut off so that the promise can continue the sentence: a step
    // ending in "归档。" becomes "归档，这一年就可以清理了。" Every step, translated or not, must therefore end in
    // a full stop of one character.
    if (thenCleanable && ways.size() == 1)
        ways.last() = ways.last().chopped(1) + L("，%@。", cleanable);
    else if (thenCleanable)
        ways << L("都做完后，%@。", cleanable);
    if (hold.unscanned >= 1)
        ways << (severalYears ? L("重新扫描后再来查看这些年份。") : L("重新扫描后再来查看这一年。"));
    if (hold.unconfirmed >= 1)
        ways << L("点「重新检查」再对照一次 Mail。");
    if (hold.undated >= 1)
        ways << (!severalYears ? L("按日期筛选的智能邮箱选不到没有日期的邮件，这一年不能用智能邮箱清理；删除其他年份时"
                                   "，它们会留在 Mail 里。")
                               : L("按日期筛选的智能邮箱选不到没有日期的邮件，它们不能用智能邮箱清理，删除其他年份时会"
                                   "留在 Mail 里。"));
    return ways.join(QString());
}

RowStatus shownStatus(const std::optional<RowStatus>& stored, const Gates& gates)
{
    // The gates go before the stored status, so a result from an earlier check is not shown while
    // a new one runs or after it could not be made. A folder without a stored status shows as
    // checking.
    if (!gates.ready || gates.presenceChecking)
        return RowStatus::checking;
    if (gates.presenceUnavailable)
        return RowStatus::unavailable;
    return stored.value_or(RowStatus::checking);
}

RowStatus shownYearStatus(const YearGroup& year, const QHash<QString, RowStatus>& folderStatus, const Gates& gates)
{
    // A year has one badge for all its folders, and the first status in this list that any of them
    // shows wins. Each status that yearIsCleanable refuses at sight stands before cleanable:
    // cleanable with incomplete shows incomplete, cleanable with completed shows cleanable.
    static const RowStatus precedence[]
        = {RowStatus::checking, RowStatus::unavailable, RowStatus::serverUnbacked, RowStatus::incomplete,
           RowStatus::undated,  RowStatus::cleanable,   RowStatus::pendingReview,  RowStatus::completed};
    // buildGroups opens a year only for a row, so its years have at least one folder; this answers
    // for a year made otherwise.
    if (year.folders.isEmpty())
        return RowStatus::cleanable;
    QSet<int> shown;
    for (const FolderRow& folder : year.folders) {
        const auto stored = folderStatus.constFind(folder.id());
        shown.insert(int(shownStatus(stored == folderStatus.cend() ? std::nullopt : std::optional(*stored), gates)));
    }
    for (RowStatus status : precedence)
        if (shown.contains(int(status)))
            return status;
    return RowStatus::checking;
}

namespace {

// The held year keys (group key "#" year) are the years of each mailbox, which
// the page lists and cleans apart: a year held in two mailboxes is two years
// held, each found in its mailbox's list. The mailboxes they lie in.
qsizetype heldYearMailboxes(const QHash<QString, YearHold>& yearHolds)
{
    // The views point into the keys of yearHolds, which must not change while the set is in use.
    QSet<QStringView> groups;
    // Cut at the last "#", because the group's key may contain one itself: "a#b#2021" belongs to
    // "a#b".
    for (auto it = yearHolds.cbegin(); it != yearHolds.cend(); ++it)
        groups.insert(QStringView(it.key()).left(it.key().lastIndexOf(u'#')));
    return groups.size();
}

} // namespace

Headline headline(const Figures& figures, const Gates& gates, bool checkFailed, bool onMac)
{
    using CorvaneFormatters::byteCount;
    const PresenceCounts& counts = figures.presence;
    // The cases go from what is least known to what is known best. A failed check is tested before
    // an unavailable one, as it has its own warning, and both are passed over while a new check
    // runs.
    if (!gates.presenceChecking && checkFailed)
        return {L("无法确认"), L("没能读取 Mail 的索引，无法确认哪些原件还在 Mail 里。在确认之前，请不要在 Mail 里删除这些邮件。"),
                false};
    if (!gates.presenceChecking && gates.presenceUnavailable)
        return {L("未检查"), L("点右上角「重新检查」对照 Mail 后，这里显示可以安全删除、释放的空间。"), false};
    const QString figure = byteCount(figures.freeable.bytes);
    // While the check runs, the figure at hand stays visible and only the sentence beside it
    // changes.
    if (gates.presenceChecking)
        return {figure, L("正在对照 Mail 里的原件…")};
    if (figures.freeable.bytes >= 1) {
        // The counts of all held years are added into one, so the sentence names each reason once
        // with its total.
        YearHold held;
        for (const YearHold& hold : figures.yearHolds)
            held.add(hold);
        if (held.isEmpty())
            return {figure, L("这些邮件都已备份好，从 Mail 里删掉也不会丢。")};
        using CorvaneFormatters::groupedCount;
        const qsizetype years = figures.yearHolds.size();
        const qsizetype mailboxes = heldYearMailboxes(figures.yearHolds);
        const QString reason = holdReason(held);
        const QString wayOut = holdWayOut(held, years > 1, onMac);
        if (mailboxes > 1)
            return {figure,
                    L("这些邮件都已备份好，从 Mail 里删掉也不会丢。另有 %@ 个邮箱的 %@ 个年份还不能清理：%@。%@",
                      {groupedCount(mailboxes), groupedCount(years), reason, wayOut})};
        return {figure,
                L("这些邮件都已备份好，从 Mail 里删掉也不会丢。另有 %@ 个年份还不能清理：%@。%@",
                  {groupedCount(years), reason, wayOut})};
    }
    // No original was found and some entries could not be matched, so the text must not say that
    // the originals are gone. Only the next case, with no unknown entries left, may say so.
    if (counts.present == 0 && counts.unknown >= 1)
        return {L("无法确认"),
                L("Mail 的索引里没有找到与这些归档邮件对应的记录，没能确认它们的原件是否还在 Mail 里。在确认之前，请不要在 Mail 里删除它们。"),
                false};
    if (counts.present == 0)
        return {figure, L("Mail 里已经找不到这些邮件的原件，没有可以再释放的空间。")};
    // From here on there are originals in the mail client but nothing freeable, so the holds have
    // to explain why.
    YearHold held;
    for (const YearHold& hold : figures.yearHolds)
        held.add(hold);
    if (!held.isEmpty())
        return {figure,
                L("Mail 里还有这些邮件的原件，但暂时没有可以安全删除的：%@。%@",
                  {holdReason(held), holdWayOut(held, figures.yearHolds.size() > 1, onMac)})};
    // Fallback for originals in years for which no hold was stored, so there are no counts to
    // name.
    return {figure, L("Mail 里还有这些邮件的原件，但它们所在的年份还有没归档或待确认的邮件，暂时没有可以安全删除的。")};
}

QList<ArchivedEntry> detailEntries(const FolderRow& folder,
                                   const QHash<QString, ArchivedOriginalPresenceStatus>& presence)
{
    QList<ArchivedEntry> result;
    for (const ArchivedEntry& entry : folder.entries) {
        if (presenceOf(entry, presence) != ArchivedOriginalPresenceStatus::present)
            continue;
        // The list is given whole or not at all: 20 present entries are returned, while the 21st
        // empties the result. An empty list can thus mean none or too many, and the folder's
        // counts tell which.
        if (result.size() == 20)
            return {};
        result.append(entry);
    }
    return result;
}

QString presenceText(const PresenceCounts& counts, qint64 indexedOnly, qint64 partial)
{
    using CorvaneFormatters::groupedCount;
    QStringList pieces;
    // Shown even at 0, so the text is never empty; the other pieces appear only from 1 upward.
    pieces << L("%@ 在 Mail", groupedCount(counts.present));
    if (counts.missing >= 1)
        pieces << L("%@ 已删", groupedCount(counts.missing));
    if (counts.unknown >= 1)
        pieces << L("%@ 待确认", groupedCount(counts.unknown));
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. indexedOnly 5 with partial 8 gives 5 partial and 0 server-only; a negative
    // indexedOnly gives 0 for partial.
    partial = std::clamp<qint64>(partial, 0, std::max<qint64>(indexedOnly, 0));
    if (indexedOnly - partial >= 1)
        pieces << L("%@ 只在服务器上·删会丢", groupedCount(indexedOnly - partial));
    if (partial >= 1)
        pieces << L("%@ 只下载了一部分·删会丢", groupedCount(partial));
    return pieces.join(QStringLiteral(" · "));
}

QString presenceHelp(const PresenceCounts& counts, qint64 indexedOnly, qint64 partial)
{
    QStringList lines;
    if (counts.present >= 1)
        lines << L("已归档，但 Mail 里还找得到这些原件。");
    if (counts.missing >= 1)
        lines << L("已归档，并且 Mail 正常邮箱里已经找不到这些原件。");
    if (counts.unknown >= 1)
        lines << L("这些归档邮件缺少可自动对照 Mail 的标识，需要手动确认。");
    // The same limit as in presenceText, so that with equal arguments the help explains exactly
    // the server and partial pieces shown there.
    partial = std::clamp<qint64>(partial, 0, std::max<qint64>(indexedOnly, 0));
    // The wording follows the machine itself here, while the headline gets that choice from its
    // caller.
    if (indexedOnly - partial >= 1)
        lines << (Platform::hasMailApplication()
                      ? L("⚠️ 只在服务器上的邮件 Mail 里能搜到，"
                          "但内容没下载到本机，App 无法备份它们。"
                          "若在 Mail（IMAP/Gmail）里删除、或整个文件夹删除，它们会从服务器一并永久丢失。"
                          "需要保留请先在 Mail 里下载，或不要整批删除。")
                      : L("⚠️ 只在服务器上的邮件 Mail 里能搜到，"
                          "但内容没下载到 Mac 上，App 无法备份它们。"
                          "若在 Mail（IMAP/Gmail）里删除、或整个文件夹删除，它们会从服务器一并永久丢失。"
                          "需要保留请先在 Mac 上的 Mail 里下载，或不要整批删除。"));
    if (partial >= 1)
        lines << L("⚠️ 只下载了一部分的邮件，附件还在服务器上，App 无法备份它们。"
                   "若在 Mail（IMAP/Gmail）里删除、或整个文件夹删除，它们和附件会从服务器一并永久丢失。"
                   "需要保留请先让 Mail 把它们完整下载，或不要整批删除。");
    return lines.join(u'\n');
}

QStringList undownloadedLines(const Figures& figures, bool onMac)
{
    using CorvaneFormatters::groupedCount;
    // The undownloaded total includes the partly downloaded mail, so the two are split before they
    // are shown: 10 with 4 partial gives lines for 6 and 4. If both are 0, the list is empty.
    const qint64 partial = std::clamp<qint64>(figures.partial, 0, std::max<qint64>(figures.undownloaded, 0));
    const qint64 serverOnly = figures.undownloaded - partial;
    QStringList lines;
    // Off the Mac only the mail client there downloads them, and only a new
    // copy of its store brings them here.
    if (serverOnly >= 1)
        lines << (onMac ? L("%@ 封只在服务器上,暂不能清理(在 Mail 里下载后才可备份)", groupedCount(serverOnly))
                        : L("%@ 封只在服务器上,暂不能清理(在 Mac 上的 Mail 里下载、再把 Mail "
                            "数据目录重新复制到这里后才可备份)",
                            groupedCount(serverOnly)));
    if (partial >= 1)
        lines << (onMac ? L("%@ 封只下载了一部分,暂不能清理(在 Mail 里完整下载后才可备份)", groupedCount(partial))
                        : L("%@ 封只下载了一部分,暂不能清理(在 Mac 上的 Mail 里完整下载、再把 Mail "
                            "数据目录重新复制到这里后才可备份)",
                            groupedCount(partial)));
    return lines;
}

QString sidebarSubtitle(qint64 archivedCount)
{
    if (archivedCount == 0)
        return L("归档后在此查看");
    return L("%@ 封已备份", CorvaneFormatters::groupedCount(archivedCount));
}

} // namespace ArchivedOverview
