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

qint64 sumOf(const QHash<int, qint64>& counts, const QSet<int>& years)
{
    qint64 total = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (years.isEmpty() || years.contains(it.key()))
            total += it.value();
    return total;
}

} // namespace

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

void DeletionSafetyStore::setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    m_undownloadedYearCountsByAccount = std::move(counts);
    republishDeletionSafety();
}

void DeletionSafetyStore::setPartialMessageCounts(QList<PartialMessageCount> counts)
{
    if (counts == m_partialMessageCounts)
        return;
    m_partialMessageCounts = std::move(counts);
    republishDeletionSafety();
}

void DeletionSafetyStore::setDeleteSafetyStatsReady(bool ready)
{
    StoreField::publish(this, m_deleteSafetyStatsReady, ready, &DeletionSafetyStore::deleteSafetyStatsReadyChanged);
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::updateDeletionSafetyCurrent()
{
    const bool current = m_deleteSafetyStatsReady && availabilityKnown() && !m_localCountsTask.isRunning();
    StoreField::publish(this, m_deletionSafetyCurrent, current, &DeletionSafetyStore::deletionSafetyCurrentChanged);
}

void DeletionSafetyStore::followList(const ScannedListHandOff& handOff)
{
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
    if (m_availability->localIDs.isEmpty()) {
        m_localCountsTask.cancel();
        setLocalCounts({});
        updateDeletionSafetyCurrent();
        return;
    }
    const CountedFrom from = countedFrom();
    StateJobs::start(
        m_jobs, &m_localCountsTask, Tasks::utilityPool(),
        [list = m_list, local = m_availability, archived = m_archived](StateJobs::JobContext&) {
            return LocalCountTables::countedByID(list->messages, local->localIDs, local->years, archived->messageIDs);
        },
        [this, from](LocalCountTable table) {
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

void DeletionSafetyStore::republishDeletionSafety()
{
    StoreField::publish(this, m_deletionSafety, deletionSafety(m_filterYears),
                        &DeletionSafetyStore::deletionSafetyChanged);
    StoreField::publish(this, m_archiveDeletionSafety, deletionSafety(m_archiveFilterYears),
                        &DeletionSafetyStore::archiveDeletionSafetyChanged);
}

DeletionSafetyStore::DeletionSafety DeletionSafetyStore::deletionSafety(const QSet<int>& years) const
{
    const QSet<QString>& filterAccounts = m_filterAccountPrefixes;
    DeletionSafety safety;
    for (auto account = m_localCounts.cbegin(); account != m_localCounts.cend(); ++account) {
        if (!filterAccounts.isEmpty() && !filterAccounts.contains(account.key()))
            continue;
        for (auto year = account->cbegin(); year != account->cend(); ++year) {
            if (!years.isEmpty() && (year.key() == LocalCountTables::noYear || !years.contains(year.key())))
                continue;
            safety.local += year->local;
            safety.archived += year->archived;
        }
    }
    // The index's own count of the messages it never downloaded. The indexed
    // total minus the local messages under-counts them: the indexed count
    // leaves out trash, junk and duplicates, the local count does not.
    const QSet<QString>& scope = !filterAccounts.isEmpty() ? filterAccounts : m_selectedAccountPrefixes;
    qint64 serverOnly = 0;
    for (auto it = m_undownloadedYearCountsByAccount.cbegin(); it != m_undownloadedYearCountsByAccount.cend(); ++it)
        if (scope.isEmpty() || scope.contains(it.key()))
            serverOnly += sumOf(it.value(), years);
    safety.serverOnly = int(std::min<qint64>(serverOnly, std::numeric_limits<int>::max()));
    // Counted in the scope of the local messages they were left out from; one
    // without a date is in every year's scope and in no one year's.
    qint64 partial = 0;
    for (const PartialMessageCount& count : m_partialMessageCounts) {
        const QString account
            = count.accountIdentifier.value_or(QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey));
        if (!filterAccounts.isEmpty() && !filterAccounts.contains(account))
            continue;
        if (!years.isEmpty() && (count.year == MessageYear::none || !years.contains(count.year)))
            continue;
        partial += std::max(count.count, 0);
    }
    safety.partial = int(std::min<qint64>(partial, std::numeric_limits<int>::max()));
    return safety;
}
