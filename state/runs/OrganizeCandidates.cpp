/*
 * Groups candidate messages into a tree of accounts, years and mailbox folders, and works out what
 * the user's ticks on that tree cover. The compute functions only choose the messages; buildTree
 * gathers them by account and by mailbox and year in one pass, then buildSection turns each
 * account into sorted years with totals. Ticks live outside the tree as keys made by yearKey and
 * folderKey, so they carry over to a tree built again. The toggles never leave a year's own tick
 * standing beside ticks of its folders.
 */
#include "state/runs/OrganizeCandidates.h"

#include "platform/Localization.h"
#include "records/MessageYear.h"
#include "records/TextOrder.h"
#include "state/ArchiveAccountScope.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <vector>

// Sums the folders' sizes first so that the set is allocated once; the sum is an upper bound, as
// an id found in two folders is kept once.
QSet<QString> OrganizeYearGroup::messageIDs() const
{
    QSet<QString> ids;
    qsizetype total = 0;
    for (const OrganizeFolderRow& folder : folders)
        total += folder.messageIDs.size();
    ids.reserve(total);
    for (const OrganizeFolderRow& folder : folders)
        ids.unite(folder.messageIDs);
    return ids;
}

// Stops at the first folder that shares an id; empty ids give false.
bool OrganizeYearGroup::holdsAnyOf(const QSet<QString>& ids) const
{
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&ids](const OrganizeFolderRow& folder) { return folder.messageIDs.intersects(ids); });
}

namespace OrganizeCandidates {

namespace {

// How often the build looks at its stop token.
constexpr qsizetype stopCheckInterval = 4096;

struct FolderAccumulator {
    QString mailbox;
    int year = 0;
    int count = 0;
    qint64 bytes = 0;
    // The messages' ids (in the list the tree is built from), made into the
    // folder's set once its size is known: a set grown one id at a time
    // hashes every id again at each doubling.
    std::vector<const QString*> ids;
};

// One account while messages are gathered. folderIndex holds positions rather than pointers,
// because folders may move in memory as it grows.
struct AccountAccumulator {
    AccountScope scope;
    int count = 0;
    qint64 bytes = 0;
    QHash<std::pair<QString, int>, qsizetype> folderIndex; // (mailbox, year) -> folders
    QList<FolderAccumulator> folders;
};

// Available accounts by urlPrefix; the first in list order wins.
QHash<QString, QString> labelsByPrefix(const QList<MailDataScanner::MailAccount>& accounts)
{
    QHash<QString, QString> labels;
    labels.reserve(accounts.size());
    for (const auto& account : accounts) {
        if (!labels.contains(account.urlPrefix))
            labels.insert(account.urlPrefix, account.distinguishedLabel());
    }
    return labels;
}

// Tries the identifier first, but only if a given account has it, then the name, then the shared
// unclassified group. A message with an unknown identifier and the name " Work " gets the key
// "name:work" and the title " Work ": names that differ only in case or outer spaces share a key.
AccountScope scopeOf(const MailMessageRecord& message, const QHash<QString, QString>& labels)
{
    if (message.accountIdentifier) {
        const auto found = labels.constFind(*message.accountIdentifier);
        if (found != labels.constEnd())
            return {*message.accountIdentifier, found.value()};
    }
    if (message.accountName) {
        const QString trimmed = message.accountName->trimmed();
        if (!trimmed.isEmpty())
            return {QStringLiteral("name:") + trimmed.toLower(), *message.accountName};
    }
    return {QString::fromLatin1(unclassifiedKey), L("未归类邮件")};
}

// Equal items stay in the order they were gathered, so the same candidates in the same order give
// the same tree.
template <typename T, typename Less>
void stableSort(QList<T>& list, Less less)
{
    std::stable_sort(list.begin(), list.end(), less);
}

// Turns an account's gathered folders into rows; the first row of a year opens its group, and the
// year's totals are the sums of its rows. Sorting waits until the end because yearIndex holds
// positions in section.years.
OrganizeAccountYearSection buildSection(AccountAccumulator& account)
{
    OrganizeAccountYearSection section;
    section.key = account.scope.key;
    section.title = account.scope.title;
    section.count = account.count;
    section.bytes = account.bytes;

    QHash<int, qsizetype> yearIndex;
    for (const FolderAccumulator& folder : std::as_const(account.folders)) {
        OrganizeFolderRow row;
        row.key = folderKey(section.key, folder.year, folder.mailbox);
        row.accountKey = section.key;
        row.mailbox = folder.mailbox;
        row.year = folder.year;
        // Counts messages, not distinct ids: two candidates with one id in this folder count as
        // two, while messageIDs holds that id once.
        row.count = folder.count;
        row.bytes = folder.bytes;
        // With room for all of its ids at once, filled from each id once.
        row.messageIDs.reserve(qsizetype(folder.ids.size()));
        for (const QString* id : folder.ids)
            row.messageIDs.insert(*id);

        auto found = yearIndex.constFind(row.year);
        qsizetype at = 0;
        if (found == yearIndex.constEnd()) {
            OrganizeYearGroup year;
            year.key = yearKey(section.key, row.year);
            year.accountKey = section.key;
            year.year = row.year;
            at = section.years.size();
            yearIndex.insert(row.year, at);
            section.years.append(std::move(year));
        } else {
            at = found.value();
        }
        // Taken after the append above, which may move the groups and leave an earlier reference
        // dangling.
        OrganizeYearGroup& year = section.years[at];
        year.count += row.count;
        year.bytes += row.bytes;
        year.folders.append(std::move(row));
    }
    for (OrganizeYearGroup& year : section.years)
        stableSort(year.folders, folderPrecedes);
    stableSort(section.years, yearPrecedes);
    return section;
}

} // namespace

// Builds the label table anew on each call. For many messages, make the table once and use
// scopeOf, as buildTree does.
AccountScope mailMessageAccountScope(const MailMessageRecord& message,
                                     const QList<MailDataScanner::MailAccount>& accounts)
{
    return scopeOf(message, labelsByPrefix(accounts));
}

QString yearKey(const QString& accountKey, int year)
{
    return accountKey + u'#' + QString::number(year);
}

// For account "a", 2023 and mailbox "Inbox" this gives "a#2023#Inbox". A folder's key begins with
// its year's key and '#', which dropFolderKeysOfYear relies on to find a year's folders.
QString folderKey(const QString& accountKey, int year, const QString& mailbox)
{
    return yearKey(accountKey, year) + u'#' + mailbox;
}

// Largest first; equal sizes go by title.
bool sectionPrecedes(const OrganizeAccountYearSection& a, const OrganizeAccountYearSection& b)
{
    if (a.bytes != b.bytes)
        return a.bytes > b.bytes;
    return TextOrder::less(a.title, b.title);
}

bool yearPrecedes(const OrganizeYearGroup& a, const OrganizeYearGroup& b)
{
    return a.year > b.year;
}

// Largest first; ties go by the name shown to the user, not by the stored mailbox text.
bool folderPrecedes(const OrganizeFolderRow& a, const OrganizeFolderRow& b)
{
    if (a.bytes != b.bytes)
        return a.bytes > b.bytes;
    return TextOrder::less(MailboxDisplayName::string(a.mailbox), MailboxDisplayName::string(b.mailbox));
}

namespace {

// The accumulators keep pointers into the candidates' records, so those records must stay alive
// and in place until this returns. A stop request gives a stopped result, never a partial tree.
Tasks::Stoppable<OrganizeTree> buildTree(const QList<const MailMessageRecord*>& candidates,
                                         const QList<MailDataScanner::MailAccount>& accounts,
                                         const Tasks::Control& control)
{
    // An empty tree is a finished result that CandidateTreeStore puts on show, whereas a stopped
    // one leaves the tree shown before.
    if (candidates.isEmpty())
        return OrganizeTree {};
    const QHash<QString, QString> labels = labelsByPrefix(accounts);
    QHash<QString, qsizetype> accountIndex;
    QList<AccountAccumulator> groups;
    const MessageYear::Reader messageYears;

    qsizetype seen = 0;
    for (const MailMessageRecord* candidate : candidates) {
        const MailMessageRecord& message = *candidate;
        // Looks at the token on every 4096th message: 10,000 candidates are checked twice, at 4096
        // and 8192.
        if (++seen % stopCheckInterval == 0 && control.stopRequested())
            return Tasks::Stoppable<OrganizeTree>::stopped();
        AccountScope scope = scopeOf(message, labels);
        auto found = accountIndex.constFind(scope.key);
        qsizetype at = 0;
        if (found == accountIndex.constEnd()) {
            at = groups.size();
            accountIndex.insert(scope.key, at);
            AccountAccumulator group;
            // Moved only after its key went into the index. The first message met for a key thus
            // gives the section its title.
            group.scope = std::move(scope);
            groups.append(std::move(group));
        } else {
            at = found.value();
        }
        AccountAccumulator& group = groups[at];
        group.count += 1;
        group.bytes += message.messageSize;

        const int year = messageYears.of(message.date);
        // The year is part of the key: a mailbox with mail of 2022 and 2023 becomes two folders,
        // one under each year.
        const std::pair<QString, int> folderGroupKey(message.mailbox, year);
        auto folderFound = group.folderIndex.constFind(folderGroupKey);
        qsizetype folderAt = 0;
        if (folderFound == group.folderIndex.constEnd()) {
            folderAt = group.folders.size();
            group.folderIndex.insert(folderGroupKey, folderAt);
            FolderAccumulator folder;
            folder.mailbox = message.mailbox;
            folder.year = year;
            group.folders.append(std::move(folder));
        } else {
            folderAt = folderFound.value();
        }
        FolderAccumulator& folder = group.folders[folderAt];
        folder.count += 1;
        folder.bytes += message.messageSize;
        // Points at the id in the caller's record, not at a copy; buildSection reads it before the
        // call ends.
        folder.ids.push_back(&message.id);
    }

    OrganizeTree tree;
    tree.reserve(groups.size());
    for (AccountAccumulator& group : groups) {
        if (control.stopRequested())
            return Tasks::Stoppable<OrganizeTree>::stopped();
        tree.append(buildSection(group));
    }
    stableSort(tree, sectionPrecedes);
    return tree;
}

} // namespace

// Passes pointers on so that no record is copied; the list must not change until the call returns.
Tasks::Stoppable<OrganizeTree> computeOrganizeYearSections(const QList<MailMessageRecord>& candidates,
                                                           const QList<MailDataScanner::MailAccount>& accounts,
                                                           const Tasks::Control& control)
{
    QList<const MailMessageRecord*> pointers;
    pointers.reserve(candidates.size());
    for (const MailMessageRecord& message : candidates)
        pointers.append(&message);
    return buildTree(pointers, accounts, control);
}

// Positions outside the list are skipped: for a list of 3, the positions 0, 2 and 5 pick two
// records. Each position adds to the counts, so none may be repeated.
Tasks::Stoppable<OrganizeTree> computeOrganizeYearSectionsAt(const QList<MailMessageRecord>& list,
                                                             const QList<qsizetype>& positions,
                                                             const QList<MailDataScanner::MailAccount>& accounts,
                                                             const Tasks::Control& control)
{
    QList<const MailMessageRecord*> picked;
    picked.reserve(positions.size());
    for (const qsizetype at : positions)
        if (at >= 0 && at < list.size())
            picked.append(&list.at(at));
    return buildTree(picked, accounts, control);
}

Tasks::Stoppable<OrganizeTree> computeOrganizeYearSectionsFromInputs(const ArchiveCandidates::Inputs& inputs,
                                                                     const QList<MailDataScanner::MailAccount>& accounts,
                                                                     const Tasks::Control& control)
{
    QList<const MailMessageRecord*> picked;
    qsizetype seen = 0;
    for (const MailMessageRecord& message : inputs.messages) {
        // Counts the messages looked at, not those picked, so a stop is noticed even when few pass
        // the filters.
        if (++seen % stopCheckInterval == 0 && control.stopRequested())
            return Tasks::Stoppable<OrganizeTree>::stopped();
        if (ArchiveCandidates::isCandidate(message, inputs.locallyAvailable, inputs.archivedMessageIDs, inputs.yearByID,
                                           inputs.filters))
            picked.append(&message);
    }
    return buildTree(picked, accounts, control);
}

// Equal texts make CandidateTreeStore::setCandidates skip the build, so an input that should
// rebuild the tree by itself must be part of this one.
QString organizeYearSectionsSignature(const SignatureInputs& inputs)
{
    QStringList prefixes(inputs.filterAccountPrefixes.cbegin(), inputs.filterAccountPrefixes.cend());
    // Sorted, as are the years below, so that the same choices give the same text in whatever
    // order they are stored.
    std::sort(prefixes.begin(), prefixes.end());
    QList<int> years(inputs.archiveFilterYears.cbegin(), inputs.archiveFilterYears.cend());
    std::sort(years.begin(), years.end());
    QStringList yearTexts;
    for (int year : years)
        yearTexts.append(QString::number(year));
    // An unset maximum year is written as -1. With 12 candidates, version 3, prefixes b and a,
    // years 2023 and 2022, a raw size of 5, no maximum year and 40 entries, the text is
    // "12|3|a,b|2022,2023|5|-1|40".
    const QStringList parts {
        QString::number(inputs.archiveCandidateCount),
        QString::number(inputs.availabilityVersion),
        prefixes.join(u','),
        yearTexts.join(u','),
        QString::number(rawValue(inputs.transferMinimumSize)),
        QString::number(inputs.transferMaxYear.value_or(-1)),
        QString::number(inputs.archivedEntryCount),
    };
    return parts.join(u'|');
}

// ---------------------------------------------------------------------------
// Selection

namespace {

// Keys of folders of the year, also of folders the current tree no longer
// shows: a folder ticked before a filter hid it must not stay ticked beside its
// year, or it would be counted twice when it comes back.
void dropFolderKeysOfYear(const QString& yearKey, QSet<QString>& folderKeys)
{
    // The closing '#' keeps one year's number from matching the start of a longer one.
    const QString prefix = yearKey + u'#';
    for (auto it = folderKeys.begin(); it != folderKeys.end();) {
        if (it->startsWith(prefix))
            it = folderKeys.erase(it);
        else
            ++it;
    }
}

// The year's key alone stands for all its folders, including those that first appear in a later
// tree.
void selectYear(const OrganizeYearGroup& year, Selection& selection)
{
    selection.yearKeys.insert(year.key);
    dropFolderKeysOfYear(year.key, selection.folderKeys);
}

// The folder keys must go too: a year whose folders are all ticked counts as selected, so removing
// only its own key could leave it so.
void deselectYear(const OrganizeYearGroup& year, Selection& selection)
{
    selection.yearKeys.remove(year.key);
    dropFolderKeysOfYear(year.key, selection.folderKeys);
}

} // namespace

// Looks at the years' own keys only: a year ticked folder by folder does not count here, though
// organizeYearSelectionState reports it selected. A tree without years gives false.
bool allOrganizeYearsSelected(const OrganizeTree& tree, const Selection& selection)
{
    bool any = false;
    for (const auto& section : tree) {
        for (const auto& year : section.years) {
            if (!selection.yearKeys.contains(year.key))
                return false;
            any = true;
        }
    }
    return any;
}

// Both branches replace the whole selection, so ticks on years or folders the tree does not show
// are dropped as well.
void toggleSelectAllOrganize(const OrganizeTree& tree, Selection& selection)
{
    if (allOrganizeYearsSelected(tree, selection)) {
        selection.yearKeys.clear();
        selection.folderKeys.clear();
        return;
    }
    selection.folderKeys.clear();
    QSet<QString> keys;
    for (const auto& section : tree) {
        for (const auto& year : section.years)
            keys.insert(year.key);
    }
    selection.yearKeys = std::move(keys);
}

// Of three folders, two ticked give partial and three give selected, the same as the year's own
// tick.
YearSelectionState organizeYearSelectionState(const OrganizeYearGroup& year, const Selection& selection)
{
    if (selection.yearKeys.contains(year.key))
        return {true, false};
    qsizetype ticked = 0;
    for (const auto& folder : year.folders) {
        if (selection.folderKeys.contains(folder.key))
            ++ticked;
    }
    // Must come before the comparison below: a year without folders would otherwise end up as
    // selected.
    if (ticked == 0)
        return {false, false};
    if (ticked < year.folders.size())
        return {false, true};
    return {true, false};
}

// A partly ticked year becomes ticked whole; only a fully selected one is cleared.
void toggleOrganizeYearSelection(const OrganizeYearGroup& year, Selection& selection)
{
    if (organizeYearSelectionState(year, selection).selected)
        deselectYear(year, selection);
    else
        selectYear(year, selection);
}

// In a year ticked as a whole the folder has no key of its own, so the click removes the year's
// tick and ticks this folder alone: with folders A and B, clicking A leaves only A.
void toggleOrganizeFolderSelection(const OrganizeFolderRow& folder, Selection& selection)
{
    selection.yearKeys.remove(yearKey(folder.accountKey, folder.year));
    if (!selection.folderKeys.remove(folder.key))
        selection.folderKeys.insert(folder.key);
}

bool organizeAccountSelected(const OrganizeAccountYearSection& section, const Selection& selection)
{
    // all_of is true for an empty list, so an account without years needs its own answer.
    if (section.years.isEmpty())
        return false;
    return std::all_of(section.years.cbegin(), section.years.cend(), [&](const OrganizeYearGroup& year) {
        return organizeYearSelectionState(year, selection).selected;
    });
}

// With two years, one ticked and one bare, the account is partly selected; with both ticked it is
// not.
bool organizeAccountPartlySelected(const OrganizeAccountYearSection& section, const Selection& selection)
{
    if (organizeAccountSelected(section, selection))
        return false;
    return std::any_of(section.years.cbegin(), section.years.cend(), [&](const OrganizeYearGroup& year) {
        const YearSelectionState state = organizeYearSelectionState(year, selection);
        return state.selected || state.partial;
    });
}

void toggleOrganizeAccountSelection(const OrganizeAccountYearSection& section, Selection& selection)
{
    // Decided once before the loop: the first year cleared would change the answer for the years
    // after it.
    const bool deselect = organizeAccountSelected(section, selection);
    for (const auto& year : section.years) {
        if (deselect)
            deselectYear(year, selection);
        else
            selectYear(year, selection);
    }
}

// Walks the tree rather than the keys, so a ticked key that the tree does not show adds no
// messages.
QSet<QString> organizeSelectedMessageIDs(const OrganizeTree& tree, const Selection& selection)
{
    QSet<QString> ids;
    for (const auto& section : tree) {
        for (const auto& year : section.years) {
            const bool wholeYear = selection.yearKeys.contains(year.key);
            for (const auto& folder : year.folders) {
                if (wholeYear || selection.folderKeys.contains(folder.key))
                    ids.unite(folder.messageIDs);
            }
        }
    }
    return ids;
}

OrganizeSelectionSummary organizeSelectionSummary(const OrganizeTree& tree, const Selection& selection)
{
    // Every candidate lies in exactly one folder row, so adding a ticked year
    // whole, or else its ticked folders, counts the union of the ticked
    // messages without building it.
    OrganizeSelectionSummary summary;
    for (const auto& section : tree) {
        for (const auto& year : section.years) {
            if (selection.yearKeys.contains(year.key)) {
                summary.add(year.count, year.bytes);
                // Skips the folders, whose messages the year's totals already include.
                continue;
            }
            for (const auto& folder : year.folders) {
                if (selection.folderKeys.contains(folder.key))
                    summary.add(folder.count, folder.bytes);
            }
        }
    }
    return summary;
}

// Unticks a whole year or folder as soon as it holds one of the ids: a ticked year of 500 messages
// loses its tick over a single one, and its other folders get none in return. Returns whether
// anything changed; keys outside the tree stay.
bool clearTicksOfMessages(const OrganizeTree& tree, Selection& selection, const QSet<QString>& ids)
{
    if (ids.isEmpty() || (selection.yearKeys.isEmpty() && selection.folderKeys.isEmpty()))
        return false;
    bool cleared = false;
    for (const auto& section : tree) {
        for (const auto& year : section.years) {
            // The cheap key lookup comes first, so ids are compared only for ticked years.
            if (selection.yearKeys.contains(year.key) && year.holdsAnyOf(ids)) {
                selection.yearKeys.remove(year.key);
                cleared = true;
            }
            for (const auto& folder : year.folders) {
                if (selection.folderKeys.contains(folder.key) && folder.messageIDs.intersects(ids)) {
                    selection.folderKeys.remove(folder.key);
                    cleared = true;
                }
            }
        }
    }
    return cleared;
}

} // namespace OrganizeCandidates
