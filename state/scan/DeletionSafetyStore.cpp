// How much of the scanned mail is safe to delete, from the local and archived
// counts by account and year.
#include "state/scan/DeletionSafetyStore.h"

#include "platform/Tasks.h"
#include "records/MessageYear.h"
#include "state/ArchiveCandidates.h"
#include "state/StoreField.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

int clampedToInt(qint64 count)
{
    // Clamping happens while the value is still 64 bits wide, since narrowing first could change
    // its sign: 3,000,000,000 becomes 2,147,483,647 and -2 becomes 0.
    return int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
}

// The keys an account of the space figures is counted under: they file a
// message with an empty account under the unclassified key too, and the
// counts keep the two apart.
QStringList countedKeys(const QString& accountPrefix)
{
    QStringList keys {accountPrefix};
    // Only the unclassified key yields two keys, itself and the empty string; callers add up what
    // they find under both.
    if (accountPrefix == QLatin1String(ArchiveCandidates::unclassifiedAccountKey))
        keys << QString();
    return keys;
}

} // namespace

// One source is used, never a sum of both. The index wins as soon as one account in it has a year
// entry, even one with a count of 0. The walked counts stand in only when the index has no entry
// at all; if they are empty too, the index tables are taken as they are.
UndownloadedMail UndownloadedMail::of(const QHash<QString, QHash<int, qint64>>& indexUndownloaded,
                                      const QHash<QString, QHash<int, qint64>>& indexPartial,
                                      const QList<PartialMessageCount>& walked)
{
    UndownloadedMail mail;
    const bool indexCounted = std::any_of(indexUndownloaded.cbegin(), indexUndownloaded.cend(),
                                          [](const QHash<int, qint64>& years) { return !years.isEmpty(); });
    if (indexCounted || walked.isEmpty()) {
        mail.undownloaded = indexUndownloaded;
        for (auto account = indexPartial.cbegin(); account != indexPartial.cend(); ++account) {
            const QHash<int, qint64> undownloaded = indexUndownloaded.value(account.key());
            // The part count is capped by the undownloaded count of the same account and year,
            // because deletionSafety() subtracts one from the other. With 7 in part and 5
            // undownloaded, 5 is stored; a year absent from the undownloaded counts gives 0 and is
            // left out.
            for (auto year = account->cbegin(); year != account->cend(); ++year)
                if (const qint64 count = std::min(year.value(), undownloaded.value(year.key(), 0)); count >= 1)
                    mail.partial[account.key()].insert(year.key(), count);
        }
        return mail;
    }
    for (const PartialMessageCount& count : walked) {
        if (count.count < 1)
            continue;
        const QString account
            = count.accountIdentifier.value_or(QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey));
        // Each walked count goes into both tables, so it adds nothing to the server-only figure: 4
        // walked messages give 4 - 4 = 0 server-only and 4 partial. Adding rather than assigning
        // merges several entries for one account and year.
        mail.undownloaded[account][count.year] += count.count;
        mail.partial[account][count.year] += count.count;
    }
    return mail;
}

DeletionSafetyStore::DeletionSafetyStore(QObject* parent)
    : QObject(parent)
{
}

// Running jobs are asked to stop and never waited for; the answer frees itself on the pool.
DeletionSafetyStore::~DeletionSafetyStore() = default;

void DeletionSafetyStore::setArchived(SharedArchivedAnswer answer)
{
    m_archived = std::move(answer);
    emit archivedChanged();
    refreshLocalCounts();
}

DeletionSafetyStore::CountedFrom DeletionSafetyStore::countedFrom() const
{
    return {m_list->version, m_availability->version, m_archived->version};
}

void DeletionSafetyStore::setArchiveFilterYears(QSet<int> archiveFilterYears)
{
    if (archiveFilterYears == m_archiveFilterYears)
        return;
    m_archiveFilterYears = std::move(archiveFilterYears);
    republishDeletionSafety();
}

void DeletionSafetyStore::setFilterYears(QSet<int> years)
{
    m_filterYears = std::move(years);
    republishDeletionSafety();
}

void DeletionSafetyStore::setFilterAccountPrefixes(QSet<QString> prefixes)
{
    m_filterAccountPrefixes = std::move(prefixes);
    republishDeletionSafety();
}

void DeletionSafetyStore::setSelectedAccountPrefixes(QSet<QString> prefixes)
{
    m_selectedAccountPrefixes = std::move(prefixes);
    republishDeletionSafety();
}

void DeletionSafetyStore::setIndexUndownloadedCounts(QHash<QString, QHash<int, qint64>> undownloaded,
                                                     QHash<QString, QHash<int, qint64>> partial)
{
    m_indexUndownloaded = std::move(undownloaded);
    m_indexPartial = std::move(partial);
    republishUndownloadedMail();
}

void DeletionSafetyStore::setPartialMessageCounts(QList<PartialMessageCount> counts)
{
    if (counts == m_walkedPartial)
        return;
    m_walkedPartial = std::move(counts);
    republishUndownloadedMail();
}

void DeletionSafetyStore::republishUndownloadedMail()
{
    UndownloadedMail mail = UndownloadedMail::of(m_indexUndownloaded, m_indexPartial, m_walkedPartial);
    // New input need not change the result: while the index has counts, other walked counts are
    // ignored by UndownloadedMail::of(), and neither the figures nor the signal follow.
    if (mail == m_undownloadedMail)
        return;
    m_undownloadedMail = std::move(mail);
    // Deletion safety is current before anyone else hears of the counts.
    republishDeletionSafety();
    emit undownloadedMailChanged();
}

void DeletionSafetyStore::setDeleteSafetyStatsReady(bool ready)
{
    StoreField::publish(this, m_deleteSafetyStatsReady, ready, &DeletionSafetyStore::deleteSafetyStatsReadyChanged);
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::updateDeletionSafetyCurrent()
{
    // Derived from three conditions, so this has to run again after a change to any of them: the
    // ready flag, the list and availability pair, and the state of the counting job.
    const bool current = m_deleteSafetyStatsReady && availabilityKnown() && !m_localCountsTask.isRunning();
    StoreField::publish(this, m_deletionSafetyCurrent, current, &DeletionSafetyStore::deletionSafetyCurrentChanged);
}

void DeletionSafetyStore::followList(const ScannedListHandOff& handOff)
{
    // The branch below for unknown local ids starts no new count, so the one for the old list has
    // to be stopped here.
    m_localCountsTask.cancel();
    m_list = handOff.list;
    m_availability = handOff.availability;
    if (handOff.localIDsKnown())
        refreshLocalCounts();
    else
        setLocalCounts({});
    // The counts may no longer (or now) belong to the list.
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::setAvailability(SharedAvailability availability)
{
    // Nothing is counted here. The table for these ids arrives through applyPassCounts(), and a
    // running count that started from another availability version is dropped when it finishes.
    m_availability = std::move(availability);
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::applyPassCounts(quint64 archivedVersion, LocalCountTable table)
{
    // The pass brought the local ids the table was counted with: a table
    // under way counts the ones before and is moot.
    if (archivedVersion == m_archived->version) {
        m_localCountsTask.cancel();
        setLocalCounts(std::move(table));
    } else {
        refreshLocalCounts();
    }
}

void DeletionSafetyStore::refreshLocalCounts()
{
    // Without local ids the result is known to be empty, so no job is started. A running one is
    // cancelled first so that it can't fill the table again.
    if (m_availability->localIDs.isEmpty()) {
        m_localCountsTask.cancel();
        setLocalCounts({});
        updateDeletionSafetyCurrent();
        return;
    }
    // The versions are noted at the start and compared at the end. The job captures the shared
    // list, availability and answer themselves, so the worker never reads members that the GUI
    // thread may replace meanwhile.
    const CountedFrom from = countedFrom();
    StateJobs::start(
        m_jobs, &m_localCountsTask, Tasks::utilityPool(),
        [list = m_list, local = m_availability, archived = m_archived](StateJobs::JobContext&) {
            return LocalCountTables::countedByID(list->messages, local->localIDs, local->years, archived->messageIDs);
        },
        [this, from](LocalCountTable table) {
            // If any of the three versions moved on during the count, the table is dropped and the
            // published one stays. The counts are set before the current flag is worked out, so
            // whoever hears of the flag reads the new figures.
            if (from == countedFrom())
                setLocalCounts(std::move(table));
            updateDeletionSafetyCurrent();
        });
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::setLocalCounts(LocalCountTable table)
{
    if (table == m_localCounts)
        return;
    m_localCounts = std::move(table);
    republishDeletionSafety();
}

// Both figures come from the same tables and the same account filter and differ only in their
// years. Every setter that changes a filter, an account choice or a table ends up here.
void DeletionSafetyStore::republishDeletionSafety()
{
    StoreField::publish(this, m_deletionSafety, deletionSafety(m_filterYears),
                        &DeletionSafetyStore::deletionSafetyChanged);
    StoreField::publish(this, m_archiveDeletionSafety, deletionSafety(m_archiveFilterYears),
                        &DeletionSafetyStore::archiveDeletionSafetyChanged);
}

DeletionSafetyStore::DeletionSafety DeletionSafetyStore::deletionSafety(const QSet<int>& years) const
{
    return deletionSafety(years, std::nullopt);
}

DeletionSafetyStore::DeletionSafety DeletionSafetyStore::deletionSafety(const QSet<int>& years,
                                                                        std::optional<int> lastYear) const
{
    // An empty year set and no last year let everything in. With years 2019 and 2021 and last year
    // 2020, only 2019 passes. The caller passes its table's own marker for undated mail; noYear is
    // the smallest int and would pass the last-year comparison if it weren't excluded by name.
    const auto inScope = [&](int year, int noYear) {
        if (!years.isEmpty() && (year == noYear || !years.contains(year)))
            return false;
        return !lastYear || (year != noYear && year <= *lastYear);
    };
    const QSet<QString>& filterAccounts = m_filterAccountPrefixes;
    DeletionSafety safety;
    for (auto account = m_localCounts.cbegin(); account != m_localCounts.cend(); ++account) {
        // Local mail is narrowed by the account filter alone; the accounts chosen for the scan
        // matter only for the undownloaded counts further down.
        if (!filterAccounts.isEmpty() && !filterAccounts.contains(account.key()))
            continue;
        for (auto year = account->cbegin(); year != account->cend(); ++year) {
            if (!inScope(year.key(), LocalCountTables::noYear))
                continue;
            safety.local += year->local;
            safety.archived += year->archived;
        }
    }
    // The mail client's own counts of what is not on this machine in full. The
    // indexed total minus the local messages under-counts it: the indexed
    // count leaves out trash, junk and duplicates, the local count does not.
    // One without a date is in every year's scope and in no one year's.
    qint64 serverOnly = 0;
    qint64 partial = 0;
    for (auto account = m_undownloadedMail.undownloaded.cbegin(); account != m_undownloadedMail.undownloaded.cend();
         ++account) {
        if (!inUndownloadedScope(account.key(), filterAccounts))
            continue;
        const QHash<int, qint64> inPart = m_undownloadedMail.partial.value(account.key());
        for (auto year = account->cbegin(); year != account->cend(); ++year) {
            if (!inScope(year.key(), MessageYear::none))
                continue;
            // The undownloaded count includes the messages downloaded in part, so they are taken
            // out again: 10 undownloaded with 4 in part count as 6 server-only and 4 partial.
            const qint64 partOfYear = inPart.value(year.key(), 0);
            serverOnly += year.value() - partOfYear;
            partial += partOfYear;
        }
    }
    safety.serverOnly = clampedToInt(serverOnly);
    safety.partial = clampedToInt(partial);
    return safety;
}

std::optional<LocalCounts> DeletionSafetyStore::accountLocalCounts(const QString& accountPrefix) const
{
    // No value means "not known now", which differs from a result of zeros: that is what an
    // account without local messages gets once the counts are current.
    if (!m_deletionSafetyCurrent)
        return std::nullopt;
    LocalCounts counts;
    for (const QString& key : countedKeys(accountPrefix))
        for (const LocalCounts& year : m_localCounts.value(key)) {
            counts.local += year.local;
            counts.archived += year.archived;
        }
    return counts;
}

// Reads the undownloaded tables rather than the local counts, so it answers even while
// deletionSafetyCurrent() is false.
qint64 DeletionSafetyStore::accountPartialCount(const QString& accountPrefix) const
{
    qint64 partial = 0;
    for (const QString& key : countedKeys(accountPrefix))
        for (const qint64 year : m_undownloadedMail.partial.value(key))
            partial += std::max<qint64>(year, 0);
    return partial;
}

bool DeletionSafetyStore::inUndownloadedScope(const QString& account, const QSet<QString>& filterAccounts) const
{
    // A filter decides alone, and unclassified mail is then in scope only if the filter names it.
    // Without a filter, choosing one account for the scan lets in that account and the
    // unclassified key.
    if (!filterAccounts.isEmpty())
        return filterAccounts.contains(account);
    // Mail of no known account is in no chosen account, yet it is in the scan.
    if (account == QLatin1String(ArchiveCandidates::unclassifiedAccountKey))
        return true;
    return m_selectedAccountPrefixes.isEmpty() || m_selectedAccountPrefixes.contains(account);
}

int DeletionSafetyStore::partialMessagesLeftOut() const
{
    qint64 partial = 0;
    for (auto account = m_undownloadedMail.partial.cbegin(); account != m_undownloadedMail.partial.cend(); ++account)
        if (inUndownloadedScope(account.key(), {}))
            for (const qint64 count : *account)
                partial += count;
    return clampedToInt(partial);
}
