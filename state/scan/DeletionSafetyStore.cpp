// How much of the scanned mail is safe to delete, from the local and archived
// counts by account and year.
#include "state/scan/DeletionSafetyStore.h"

#include "platform/Tasks.h"
#include "state/StoreField.h"
#include "state/scan/ScanAvailabilityStore.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanRunStore.h"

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
    refreshLocalCounts();
}

DeletionSafetyStore::CountedFrom DeletionSafetyStore::countedFrom() const
{
    return {m_parts.list->scanned()->version, m_parts.availability->availability()->version, m_archived->version};
}

void DeletionSafetyStore::setSafetyYears(QSet<int> filterYears, QSet<int> archiveFilterYears)
{
    m_archiveFilterYears = std::move(archiveFilterYears);
    if (!m_parts.list->setFilterYears(filterYears))
        republishDeletionSafety();
}

void DeletionSafetyStore::setArchiveFilterYears(QSet<int> archiveFilterYears)
{
    if (archiveFilterYears == m_archiveFilterYears)
        return;
    m_archiveFilterYears = std::move(archiveFilterYears);
    republishDeletionSafety();
}

void DeletionSafetyStore::setDeleteSafetyStatsReady(bool ready)
{
    StoreField::publish(this, m_deleteSafetyStatsReady, ready, &DeletionSafetyStore::deleteSafetyStatsReadyChanged);
    updateDeletionSafetyCurrent();
}

void DeletionSafetyStore::updateDeletionSafetyCurrent()
{
    const bool current
        = m_deleteSafetyStatsReady && m_parts.availability->availabilityKnown() && !m_localCountsTask.isRunning();
    StoreField::publish(this, m_deletionSafetyCurrent, current, &DeletionSafetyStore::deletionSafetyCurrentChanged);
}

void DeletionSafetyStore::forgetList()
{
    m_localCountsTask.cancel();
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
    const ScanAvailabilityStore& availability = *m_parts.availability;
    if (availability.locallyAvailableIDs().isEmpty()) {
        m_localCountsTask.cancel();
        setLocalCounts({});
        updateDeletionSafetyCurrent();
        return;
    }
    const CountedFrom from = countedFrom();
    StateJobs::start(
        m_jobs, &m_localCountsTask, Tasks::utilityPool(),
        [list = m_parts.list->scanned(), local = availability.availability(),
         archived = m_archived](StateJobs::JobContext&) {
            return localCountsOf(list->messages, local->localIDs, local->years, archived->messageIDs);
        },
        [this, from](LocalCountTable table) {
            if (from == countedFrom())
                setLocalCounts(std::move(table));
            updateDeletionSafetyCurrent();
        });
    updateDeletionSafetyCurrent();
}

namespace {

template <typename IsLocal, typename YearOf, typename IsArchived>
DeletionSafetyStore::LocalCountTable countLocal(const QList<MailMessageRecord>& messages, const IsLocal& isLocal,
                                                const YearOf& yearOf, const IsArchived& isArchived)
{
    DeletionSafetyStore::LocalCountTable table;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessageRecord& record = messages.at(i);
        if (!isLocal(i, record))
            continue;
        const QString account = record.accountIdentifier ? *record.accountIdentifier
                                                         : QString::fromLatin1(ScanListStore::unclassifiedAccountKey);
        DeletionSafetyStore::LocalCounts& cell = table[account][yearOf(i, record)];
        ++cell.local;
        if (isArchived(i, record))
            ++cell.archived;
    }
    return table;
}

} // namespace

DeletionSafetyStore::LocalCountTable DeletionSafetyStore::localCountsOf(const QList<MailMessageRecord>& messages,
                                                                        const QSet<QString>& localIDs,
                                                                        const QHash<QString, int>& years,
                                                                        const QSet<QString>& archivedIDs)
{
    if (localIDs.isEmpty())
        return {};
    return countLocal(
        messages, [&](qsizetype, const MailMessageRecord& record) { return localIDs.contains(record.id); },
        [&](qsizetype, const MailMessageRecord& record) { return years.value(record.id, noYear); },
        [&](qsizetype, const MailMessageRecord& record) { return archivedIDs.contains(record.id); });
}

DeletionSafetyStore::LocalCountTable DeletionSafetyStore::localCountsAt(const QList<MailMessageRecord>& messages,
                                                                        const std::vector<char>& localAt,
                                                                        const std::vector<int>& yearAt,
                                                                        const std::vector<char>& archivedAt)
{
    return countLocal(
        messages, [&](qsizetype i, const MailMessageRecord&) { return localAt[size_t(i)] != 0; },
        [&](qsizetype i, const MailMessageRecord&) { return yearAt[size_t(i)]; },
        [&](qsizetype i, const MailMessageRecord&) { return archivedAt[size_t(i)] != 0; });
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
    StoreField::publish(this, m_deletionSafety, deletionSafety(m_parts.list->filterYears()),
                        &DeletionSafetyStore::deletionSafetyChanged);
    StoreField::publish(this, m_archiveDeletionSafety, deletionSafety(m_archiveFilterYears),
                        &DeletionSafetyStore::archiveDeletionSafetyChanged);
}

DeletionSafetyStore::DeletionSafety DeletionSafetyStore::deletionSafety(const QSet<int>& years) const
{
    const QSet<QString>& filterAccounts = m_parts.list->filterAccountPrefixes();
    DeletionSafety safety;
    for (auto account = m_localCounts.cbegin(); account != m_localCounts.cend(); ++account) {
        if (!filterAccounts.isEmpty() && !filterAccounts.contains(account.key()))
            continue;
        for (auto year = account->cbegin(); year != account->cend(); ++year) {
            if (!years.isEmpty() && (year.key() == noYear || !years.contains(year.key())))
                continue;
            safety.local += year->local;
            safety.archived += year->archived;
        }
    }
    // The index's own count of the messages it never downloaded. The indexed
    // total minus the local messages under-counts them: the indexed count
    // leaves out trash, junk and duplicates, the local count does not.
    const QSet<QString>& scope = !filterAccounts.isEmpty() ? filterAccounts : m_parts.run->selectedAccountPrefixes();
    const QHash<QString, QHash<int, qint64>>& undownloaded = m_parts.availability->undownloadedYearCountsByAccount();
    qint64 serverOnly = 0;
    for (auto it = undownloaded.cbegin(); it != undownloaded.cend(); ++it)
        if (scope.isEmpty() || scope.contains(it.key()))
            serverOnly += sumOf(it.value(), years);
    safety.serverOnly = int(std::min<qint64>(serverOnly, std::numeric_limits<int>::max()));
    return safety;
}
