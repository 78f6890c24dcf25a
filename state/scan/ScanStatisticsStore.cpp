// The statistics of the scanned list: the list's own year statistics are
// worked out here; the local figures come in with the availability pass.
#include "state/scan/ScanStatisticsStore.h"

#include "mailstore/DiagnosticLogs.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanStatistics.h"
#include "state/StoreField.h"

#include <algorithm>

#include <numeric>
#include <utility>
#include <vector>

ScanStatisticsStore::ScanStatisticsStore(QObject* parent)
    : QObject(parent)
{
}

// Running jobs are asked to stop and never waited for.
ScanStatisticsStore::~ScanStatisticsStore() = default;

// The sizes are the `messageSize` each record carries, so no file is touched here. An empty list
// gives zero messages and zero bytes.
ScanStatisticsStore::Totals ScanStatisticsStore::totalsOf(const QList<MailMessageRecord>& messages)
{
    Totals totals;
    totals.count = int(messages.size());
    for (const MailMessageRecord& record : messages)
        totals.bytes += record.messageSize;
    return totals;
}

// The list's own figures are replaced on every call: the totals at once, the year statistics
// through refreshListFigures(). The local figures change here only for a restored list whose local
// ids are known. For any other list the earlier ones stand until applyPassFigures() or
// applyHomeSnapshot() brings new ones.
void ScanStatisticsStore::followList(const ScannedListHandOff& handOff)
{
    // This has to come first: refreshListFigures() reads `m_list`, and a job still running for an
    // earlier list compares its version with this one when it ends.
    m_list = handOff.list;
    // The list's totals go with it.
    setMailMessageSummary(totalsOf(m_list->messages));
    if (handOff.restored && handOff.localIDsKnown()) {
        const ScannedListHandOff::Restored& restored = *handOff.restored;
        if (restored.localYearStats) {
            // The restored values carry no local total, so it is added up from the years: 10
            // messages of 500 bytes in one year and 5 of 300 in another give 15 messages and 800
            // bytes.
            Totals local;
            for (const YearStat& year : std::as_const(*restored.localYearStats)) {
                local.count += year.messageCount;
                local.bytes += year.messageBytes;
            }
            // Without restored account figures the ones already held are passed back in, so they
            // stay as they are while the years and the total change.
            setLocalFigures(*restored.localYearStats, restored.localAccountYearStats.value_or(m_accountYearStats),
                            local);
        } else if (restored.localAccountYearStats) {
            setAccountYearStats(*restored.localAccountYearStats);
        }
        countPass();
    }
    refreshListFigures();
}

void ScanStatisticsStore::refreshListFigures()
{
    const SharedScannedList list = m_list;
    const quint64 version = list->version;
    // An empty list needs no job. One still running for an earlier list is cancelled, and the
    // empty years are published at once under this list's version.
    if (list->messages.isEmpty()) {
        m_listFiguresTask.cancel();
        setYearStats(version, {});
        return;
    }
    // Until the job ends, the year statistics of the earlier list stay published;
    // `m_yearStatsListVersion` tells which list they belong to. The job captures the list itself,
    // so it goes on reading the same messages even if `m_list` is replaced meanwhile.
    StateJobs::start(
        m_jobs, &m_listFiguresTask, Tasks::utilityPool(),
        [list](StateJobs::JobContext&) {
            // From the list's facts, worked out on the free threads, so it
            // ends before the availability pass that starts beside it after a scan.
            const QList<MailMessageRecord>& messages = list->messages;
            // yearStats() takes the positions of the messages to count. Here that is the whole
            // list: three messages give 0, 1, 2.
            std::vector<qsizetype> every(size_t(messages.size()));
            std::iota(every.begin(), every.end(), qsizetype(0));
            return ScanStatistics::yearStats(messages, list->facts(), every);
        },
        [this, version](QList<YearStat> yearStats) {
            // A newer list may have come while the job ran; the result for the old one is then
            // dropped.
            if (version == m_list->version)
                setYearStats(version, std::move(yearStats));
        });
}

void ScanStatisticsStore::setStatsRevision(int revision)
{
    StoreField::publish(this, m_statsRevision, revision, &ScanStatisticsStore::statsRevisionChanged);
}

// The years are published before their version, so whoever reacts to the version finds the
// matching years in place. The version is published even where two lists have equal years.
void ScanStatisticsStore::setYearStats(quint64 listVersion, QList<YearStat> stats)
{
    StoreField::publish(this, m_yearStats, std::move(stats), &ScanStatisticsStore::yearStatsChanged);
    StoreField::publish(this, m_yearStatsListVersion, std::optional<quint64>(listVersion),
                        &ScanStatisticsStore::yearStatsListVersionChanged);
}

// The three values go out one after another, the total last: a slot called directly on the change
// of the years still reads the earlier accounts and total.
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

void ScanStatisticsStore::setMailMessageSummary(Totals totals)
{
    StoreField::publish(this, m_mailMessageSummary, totals, &ScanStatisticsStore::mailMessageSummaryChanged);
}

// The local total is taken from the pass as given, not added up from the years as for a restored
// list.
void ScanStatisticsStore::applyPassFigures(const AvailabilityPassFigures& figures)
{
    setLocalFigures(figures.localYearStats, figures.localAccountYearStats, figures.localSummary);
    setMailAccountYearStats(figures.mailAccountYearStats);
    StoreField::publish(this, m_scannedAccountYears, figures.scannedAccountYears,
                        &ScanStatisticsStore::scannedAccountYearsChanged);
    setUnbackedAccountYearStats(figures.unbackedAccountYearStats);
}

// A snapshot sets the local figures alone; the mail, scanned-year and unbacked figures keep what
// the last pass left.
void ScanStatisticsStore::applyHomeSnapshot(const MailHomeSnapshot& snapshot)
{
    setLocalFigures(snapshot.localYearStats, snapshot.localAccountYearStats,
                    {snapshot.localMessageCount, snapshot.localMessageBytes});
}

// Compares the mail index's counts with the figures held now, and changes none of them. The
// overall line uses the list's year statistics, the account lines those set by the pass or a
// restored list, so the account lines need not add up to the overall one.
void ScanStatisticsStore::writeReconciliationLines(
    const QHash<int, qint64>& indexedYearCounts,
    const QHash<QString, QHash<int, qint64>>& indexedYearCountsByAccount) const
{
    const auto sumCounts = [](const QHash<int, qint64>& counts) {
        qint64 total = 0;
        for (qint64 value : counts)
            total += value;
        return total;
    };
    // Several groups may share a prefix, and all of them count; a prefix without a group gives 0.
    const auto sumYears = [](const QList<AccountYearStatGroup>& groups, const QString& prefix) {
        qint64 total = 0;
        for (const AccountYearStatGroup& group : groups)
            if (group.accountPrefix == prefix)
                for (const YearStat& stat : group.years)
                    total += stat.messageCount;
        return total;
    };
    const qint64 indexedTotal = sumCounts(indexedYearCounts);
    qint64 downloadedTotal = 0;
    for (const YearStat& stat : m_yearStats)
        downloadedTotal += stat.messageCount;
    // `indexedOnly` stops at zero: 120 indexed and 100 listed give 20, but 100 indexed and 120
    // listed give 0, not -20.
    MailDataScanner::appendDiagnosticLine(
        QStringLiteral("[reconcile] indexedTotal=%1 downloadedTotal(yearStats)=%2 indexedOnly=%3")
            .arg(indexedTotal)
            .arg(downloadedTotal)
            .arg(std::max<qint64>(0, indexedTotal - downloadedTotal)));
    // An account the index has no counts for gets its line too, with `indexed=0`, since value()
    // then returns an empty hash.
    for (const MailDataScanner::MailAccount& account : m_accounts) {
        MailDataScanner::appendDiagnosticLine(
            QStringLiteral("[reconcile] ") + account.emailAddress + QLatin1Char('[') + account.scheme
            + QStringLiteral("] indexed=")
            + QString::number(sumCounts(indexedYearCountsByAccount.value(account.urlPrefix)))
            + QStringLiteral(" downloaded=") + QString::number(sumYears(m_mailAccountYearStats, account.urlPrefix))
            + QStringLiteral(" candidate=") + QString::number(sumYears(m_accountYearStats, account.urlPrefix)));
    }
}
