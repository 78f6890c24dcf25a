// The statistics of the scanned list: the list's own year statistics are
// worked out here; the local figures come in with the availability pass.
#include "state/scan/ScanStatisticsStore.h"

#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanStatistics.h"
#include "state/StoreField.h"
#include "state/scan/ScanAvailabilityStore.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanRunStore.h"

#include <numeric>
#include <utility>
#include <vector>

ScanStatisticsStore::ScanStatisticsStore(QObject* parent)
    : QObject(parent)
{
}

// Running jobs are asked to stop and never waited for.
ScanStatisticsStore::~ScanStatisticsStore() = default;

ScanStatisticsStore::Totals ScanStatisticsStore::totalsOf(const QList<MailMessageRecord>& messages)
{
    Totals totals;
    totals.count = int(messages.size());
    for (const MailMessageRecord& record : messages)
        totals.bytes += record.messageSize;
    return totals;
}

void ScanStatisticsStore::refreshListFigures()
{
    const SharedScannedList& list = m_parts.list->scanned();
    const quint64 version = list->version;
    const bool passFollows = std::exchange(m_passFollowsNextList, false);
    if (list->messages.isEmpty()) {
        m_listFiguresTask.cancel();
        setYearStats(version, {});
        setSpaceUsage({});
        return;
    }
    struct ListFigures {
        QList<YearStat> yearStats;
        std::optional<QList<SpaceAccountUsage>> spaceUsage;
    };
    // Before the availability pass, the space usage counts every message as
    // local; the pass replaces it.
    const bool withSpaceUsage = !m_parts.availability->availabilityKnown() && !passFollows;
    StateJobs::start(
        m_jobs, &m_listFiguresTask, Tasks::utilityPool(),
        [list, accounts = m_parts.run->availableAccounts(), withSpaceUsage](StateJobs::JobContext&) {
            // From the list's facts, worked out on the free threads, so it
            // ends before the availability pass that starts beside it after a scan.
            const QList<MailMessageRecord>& messages = list->messages;
            ListFigures figures;
            const ScanStatistics::ListFacts& facts = list->facts();
            std::vector<qsizetype> every(size_t(messages.size()));
            std::iota(every.begin(), every.end(), qsizetype(0));
            figures.yearStats = ScanStatistics::yearStats(messages, facts, every);
            if (withSpaceUsage)
                figures.spaceUsage = ScanStatistics::spaceUsage(messages, facts, std::nullopt, accounts);
            return figures;
        },
        [this, version](ListFigures figures) {
            if (version != m_parts.list->scanned()->version)
                return;
            setYearStats(version, std::move(figures.yearStats));
            if (figures.spaceUsage && !m_parts.availability->availabilityKnown())
                setSpaceUsage(std::move(*figures.spaceUsage));
        });
}

void ScanStatisticsStore::setStatsRevision(int revision)
{
    StoreField::publish(this, m_statsRevision, revision, &ScanStatisticsStore::statsRevisionChanged);
}

void ScanStatisticsStore::setYearStats(quint64 listVersion, QList<YearStat> stats)
{
    StoreField::publish(this, m_yearStats, std::move(stats), &ScanStatisticsStore::yearStatsChanged);
    StoreField::publish(this, m_yearStatsListVersion, std::optional<quint64>(listVersion),
                        &ScanStatisticsStore::yearStatsListVersionChanged);
}

void ScanStatisticsStore::setLocalFigures(QList<YearStat> years, QList<AccountYearStatGroup> accounts, Totals totals)
{
    StoreField::publish(this, m_localYearStats, std::move(years), &ScanStatisticsStore::localYearStatsChanged);
    setAccountYearStats(std::move(accounts));
    StoreField::publish(this, m_localMessageSummary, totals, &ScanStatisticsStore::localMessageSummaryChanged);
}

void ScanStatisticsStore::setAccountYearStats(QList<AccountYearStatGroup> stats)
{
    StoreField::publish(this, m_accountYearStats, std::move(stats), &ScanStatisticsStore::accountYearStatsChanged);
}

void ScanStatisticsStore::setMailAccountYearStats(QList<AccountYearStatGroup> stats)
{
    StoreField::publish(this, m_mailAccountYearStats, std::move(stats),
                        &ScanStatisticsStore::mailAccountYearStatsChanged);
}

void ScanStatisticsStore::setUnbackedAccountYearStats(QList<AccountYearStatGroup> stats)
{
    StoreField::publish(this, m_unbackedAccountYearStats, std::move(stats),
                        &ScanStatisticsStore::unbackedAccountYearStatsChanged);
}

void ScanStatisticsStore::setSpaceUsage(QList<SpaceAccountUsage> usage)
{
    StoreField::publish(this, m_spaceUsage, std::move(usage), &ScanStatisticsStore::spaceUsageChanged);
}

void ScanStatisticsStore::setMailMessageSummary(Totals totals)
{
    StoreField::publish(this, m_mailMessageSummary, totals, &ScanStatisticsStore::mailMessageSummaryChanged);
}

void ScanStatisticsStore::applyHomeSnapshot(const MailHomeSnapshot& snapshot)
{
    setLocalFigures(snapshot.localYearStats, snapshot.localAccountYearStats,
                    {snapshot.localMessageCount, snapshot.localMessageBytes});
}
