// The scanned list, what the store learns from the rest of the state, and
// how much of the list is safe to delete.
#include "state/scan/ScanStore.h"

#include "platform/Tasks.h"
#include "state/StoreField.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

ScanStore::Totals totalsOf(const QList<MailMessageRecord>& messages)
{
    ScanStore::Totals totals;
    totals.count = int(messages.size());
    for (const MailMessageRecord& record : messages)
        totals.bytes += record.messageSize;
    return totals;
}

qint64 sumOf(const QHash<int, qint64>& counts, const QSet<int>& years)
{
    qint64 total = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (years.isEmpty() || years.contains(it.key()))
            total += it.value();
    return total;
}

} // namespace

ScanStore::ScanStore(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    m_yearCutoff = now().toLocalTime().date().year() - 3;
    // A new list, or the local files of one worked out: the counts may no longer (or now) belong to it.
    connect(this, &ScanStore::messagesChanged, this, &ScanStore::updateDeletionSafetyCurrent);
    connect(this, &ScanStore::localAvailabilityChanged, this, &ScanStore::updateDeletionSafetyCurrent);
}

QList<MailMessageRecord> ScanStore::copiedOnPool(const QList<MailMessageRecord>& list)
{
    constexpr qsizetype perBatch = 4096;
    QList<MailMessageRecord> copy(list.size());
    MailMessageRecord* target = copy.data();
    Tasks::parallelFor(Tasks::userPool(), (list.size() + perBatch - 1) / perBatch, [&](qsizetype batch) {
        const qsizetype last = std::min(list.size(), (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i)
            target[i] = list.at(i);
    });
    return copy;
}

// Running jobs are asked to stop and never waited for.
ScanStore::~ScanStore()
{
    Tasks::releaseOnPool(std::move(m_messages));
    Tasks::releaseOnPool(std::move(m_locallyAvailableIDs));
    Tasks::releaseOnPool(std::move(m_archivedMessageIDs));
}

QHash<QString, qsizetype> ScanStore::positionsOf(const QList<MailMessageRecord>& messages)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        positions.insert(messages.at(i).id, i);
    return positions;
}

QDateTime ScanStore::now() const
{
    return m_setup.now ? m_setup.now().toUTC() : QDateTime::currentDateTimeUtc();
}

// ---------------------------------------------------------------------------
// The list

void ScanStore::setMessages(QList<MailMessageRecord> messages)
{
    // The visible list shares the old list; it goes first so the old list can be freed.
    dropVisibleMessages();
    dropPreviewPrefetch();
    Tasks::releaseOnPool(std::exchange(m_messages, std::move(messages)));
    ++m_messagesToken;
    ++m_localCountsRevision;
    m_availabilityToken = -1;
    m_availabilityTokenInFlight.reset();
    m_availabilityTask.cancel();
    m_localCountsTask.cancel();
    Tasks::releaseOnPool(std::exchange(m_locallyAvailableIDs, {}));
    Tasks::releaseOnPool(std::exchange(m_scanTestedLocalIDs, std::nullopt));
    m_messageYearByID.clear();
    m_positionByID = positionsOf(m_messages);
    // The list's totals go with it.
    StoreField::publish(this, m_mailMessageSummary, totalsOf(m_messages), &ScanStore::mailMessageSummaryChanged);
    setLocalCounts({});
    emit messagesChanged();
    refreshListFigures();
}

void ScanStore::restoreList(RestoredList restored)
{
    dropPreviewPrefetch();
    Tasks::releaseOnPool(std::exchange(m_messages, std::move(restored.messages)));
    ++m_messagesToken;
    ++m_localCountsRevision;
    m_availabilityTokenInFlight.reset();
    m_availabilityTask.cancel();
    m_localCountsTask.cancel();
    m_messagesAreCacheable = true;
    Tasks::releaseOnPool(std::exchange(m_scanTestedLocalIDs, std::nullopt));
    m_positionByID = std::move(restored.positionsByID);
    StoreField::publish(this, m_mailMessageSummary, totalsOf(m_messages), &ScanStore::mailMessageSummaryChanged);
    if (restored.localIDs) {
        Tasks::releaseOnPool(std::exchange(m_locallyAvailableIDs, std::move(*restored.localIDs)));
        m_messageYearByID = std::move(restored.years);
        m_availabilityToken = m_messagesToken;
        // The file holds this very list with its ids: the next availability
        // pass need not write it again.
        m_scanCacheFileToken->store(m_messagesToken);
        if (restored.localYearStats) {
            Totals local;
            for (const YearStat& year : std::as_const(*restored.localYearStats)) {
                local.count += year.messageCount;
                local.bytes += year.messageBytes;
            }
            setLocalFigures(std::move(*restored.localYearStats),
                            restored.localAccountYearStats.value_or(m_accountYearStats), local);
        } else if (restored.localAccountYearStats) {
            StoreField::publish(this, m_accountYearStats, std::move(*restored.localAccountYearStats),
                                &ScanStore::accountYearStatsChanged);
        }
        setStatsRevision(m_statsRevision + 1);
        refreshLocalCounts();
    } else {
        m_availabilityToken = -1;
        Tasks::releaseOnPool(std::exchange(m_locallyAvailableIDs, {}));
        m_messageYearByID.clear();
        setLocalCounts({});
    }
    emit messagesChanged();
    refreshListFigures();
}

bool ScanStore::replacePreview(const QString& id, const QString& preview)
{
    const auto position = m_positionByID.constFind(id);
    if (position == m_positionByID.cend() || m_messages.at(*position).id != id)
        return false;
    // A preview changes no file and no figure: the record is replaced where it
    // stands, under a new token, and everything worked out for the list is
    // carried over instead of being thrown away and worked out again.
    const int oldToken = m_messagesToken;
    const int newToken = ++m_messagesToken;
    // The visible list lets go of the shared list for the write, so one
    // record is replaced instead of the whole list being copied.
    const bool shown = m_visibleMessages.positions().contains(*position);
    const bool listed = !m_visibleMessages.isEmpty();
    m_visibleMessages.m_messages = QList<MailMessageRecord>();
    // A job may still read the list (the candidates' tree is built for a
    // while after a scan): it keeps the list it has, and the copy this write
    // needs is made on the free threads of the pool instead of record by
    // record here.
    if (!m_messages.isDetached())
        m_messages = copiedOnPool(m_messages);
    m_messages[*position] = m_messages.at(*position).replacingPreview(preview);
    if (listed)
        m_visibleMessages.m_messages = m_messages;
    if (m_availabilityToken == oldToken)
        m_availabilityToken = newToken;
    if (m_yearStatsToken == oldToken)
        m_yearStatsToken = newToken;
    if (m_listFiguresToken == oldToken)
        m_listFiguresToken = newToken;
    // The running pass's figures hold for the new token too (applyAvailability).
    if (m_availabilityTokenInFlight == oldToken)
        m_availabilityTokenInFlight = newToken;
    if (m_scanTestedLocalIDs && m_scanTestedLocalIDs->first == oldToken)
        m_scanTestedLocalIDs->first = newToken;
    if (m_listFiguresTask.isRunning())
        refreshListFigures();
    if (m_visibleMessagesRebuildTask.isRunning())
        rebuildVisibleMessages();
    if (shown)
        emit visibleMessagesChanged();
    emit messagesChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Inputs

void ScanStore::setArchivedMessageIDs(QSet<QString> ids)
{
    Tasks::releaseOnPool(std::exchange(m_archivedMessageIDs, std::move(ids)));
    ++m_localCountsRevision;
    refreshLocalCounts();
}

void ScanStore::setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear)
{
    m_minimumSize = minimumSize;
    m_maximumYear = maximumYear;
}

void ScanStore::setSafetyYears(QSet<int> filterYears, QSet<int> archiveFilterYears)
{
    m_archiveFilterYears = std::move(archiveFilterYears);
    if (!setFilterYears(filterYears))
        republishDeletionSafety();
}

void ScanStore::setArchiveFilterYears(QSet<int> archiveFilterYears)
{
    if (archiveFilterYears == m_archiveFilterYears)
        return;
    m_archiveFilterYears = std::move(archiveFilterYears);
    republishDeletionSafety();
}

// ---------------------------------------------------------------------------
// Published values

void ScanStore::setStatsRevision(int revision)
{
    StoreField::publish(this, m_statsRevision, revision, &ScanStore::statsRevisionChanged);
}

void ScanStore::setDeleteSafetyStatsReady(bool ready)
{
    StoreField::publish(this, m_deleteSafetyStatsReady, ready, &ScanStore::deleteSafetyStatsReadyChanged);
    updateDeletionSafetyCurrent();
}

void ScanStore::updateDeletionSafetyCurrent()
{
    const bool current = m_deleteSafetyStatsReady && availabilityKnown() && !m_localCountsTask.isRunning();
    StoreField::publish(this, m_deletionSafetyCurrent, current, &ScanStore::deletionSafetyCurrentChanged);
}

void ScanStore::setYearStats(int token, QList<YearStat> stats)
{
    StoreField::publish(this, m_yearStats, std::move(stats), &ScanStore::yearStatsChanged);
    StoreField::publish(this, m_yearStatsToken, token, &ScanStore::yearStatsTokenChanged);
}

void ScanStore::setLocalFigures(QList<YearStat> years, QList<AccountYearStatGroup> accounts, Totals totals)
{
    StoreField::publish(this, m_localYearStats, std::move(years), &ScanStore::localYearStatsChanged);
    StoreField::publish(this, m_accountYearStats, std::move(accounts), &ScanStore::accountYearStatsChanged);
    StoreField::publish(this, m_localMessageSummary, totals, &ScanStore::localMessageSummaryChanged);
}

void ScanStore::applyHomeSnapshot(const MailHomeSnapshot& snapshot)
{
    setLocalFigures(snapshot.localYearStats, snapshot.localAccountYearStats,
                    {snapshot.localMessageCount, snapshot.localMessageBytes});
}

void ScanStore::setIndexedYearCounts(QHash<int, qint64> counts)
{
    StoreField::publish(this, m_indexedYearCounts, std::move(counts), &ScanStore::indexedYearCountsChanged);
}

void ScanStore::setIndexedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    StoreField::publish(this, m_indexedYearCountsByAccount, std::move(counts), &ScanStore::indexedYearCountsByAccountChanged);
}

void ScanStore::setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    if (StoreField::publish(this, m_undownloadedYearCountsByAccount, std::move(counts),
                            &ScanStore::undownloadedYearCountsByAccountChanged))
        republishDeletionSafety();
}

// ---------------------------------------------------------------------------
// Deletion safety

void ScanStore::refreshLocalCounts()
{
    if (m_locallyAvailableIDs.isEmpty()) {
        m_localCountsTask.cancel();
        setLocalCounts({});
        updateDeletionSafetyCurrent();
        return;
    }
    const int revision = m_localCountsRevision;
    StateJobs::start(
        m_jobs, &m_localCountsTask, Tasks::utilityPool(),
        [messages = m_messages, local = m_locallyAvailableIDs, years = m_messageYearByID,
         archived = m_archivedMessageIDs](StateJobs::JobContext&) {
            return localCountsOf(messages, local, years, archived);
        },
        [this, revision](LocalCountTable table) {
            if (revision == m_localCountsRevision)
                setLocalCounts(std::move(table));
            updateDeletionSafetyCurrent();
        });
    updateDeletionSafetyCurrent();
}

ScanStore::LocalCountTable ScanStore::localCountsOf(const QList<MailMessageRecord>& messages, const QSet<QString>& localIDs,
                                                    const QHash<QString, int>& years, const QSet<QString>& archivedIDs)
{
    LocalCountTable table;
    if (localIDs.isEmpty())
        return table;
    for (const MailMessageRecord& record : messages) {
        if (!localIDs.contains(record.id))
            continue;
        const QString account = record.accountIdentifier ? *record.accountIdentifier : QString::fromLatin1(unclassifiedAccountKey);
        const auto year = years.constFind(record.id);
        LocalCounts& cell = table[account][year == years.cend() ? noYear : *year];
        ++cell.local;
        if (archivedIDs.contains(record.id))
            ++cell.archived;
    }
    return table;
}

void ScanStore::setLocalCounts(LocalCountTable table)
{
    if (table == m_localCounts)
        return;
    m_localCounts = std::move(table);
    republishDeletionSafety();
}

void ScanStore::republishDeletionSafety()
{
    StoreField::publish(this, m_deletionSafety, deletionSafety(m_filterYears), &ScanStore::deletionSafetyChanged);
    StoreField::publish(this, m_archiveDeletionSafety, deletionSafety(m_archiveFilterYears),
                        &ScanStore::archiveDeletionSafetyChanged);
}

ScanStore::DeletionSafety ScanStore::deletionSafety(const QSet<int>& years) const
{
    DeletionSafety safety;
    for (auto account = m_localCounts.cbegin(); account != m_localCounts.cend(); ++account) {
        if (!m_filterAccountPrefixes.isEmpty() && !m_filterAccountPrefixes.contains(account.key()))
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
    const QSet<QString>& scope = !m_filterAccountPrefixes.isEmpty() ? m_filterAccountPrefixes : m_selectedAccountPrefixes;
    qint64 serverOnly = 0;
    for (auto it = m_undownloadedYearCountsByAccount.cbegin(); it != m_undownloadedYearCountsByAccount.cend(); ++it)
        if (scope.isEmpty() || scope.contains(it.key()))
            serverOnly += sumOf(it.value(), years);
    safety.serverOnly = int(std::min<qint64>(serverOnly, std::numeric_limits<int>::max()));
    return safety;
}
