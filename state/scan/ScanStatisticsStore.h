#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The statistics of the scanned list: its years, the local candidates by year
// and account, what is not backed up, and the totals (the space each account
// takes is ScanSpaceFigure's). The list's own year statistics are worked out here when the list
// changes; the local figures come in with each availability pass (or with the
// restored scan cache, or the home snapshot at launch). The list, what is
// known of its files and the accounts are handed over by ScanStore. Each value
// signals only a real change; reading never starts a job. GUI thread only.
class ScanStatisticsStore final : public QObject {
    Q_OBJECT

public:
    explicit ScanStatisticsStore(QObject* parent = nullptr);
    ~ScanStatisticsStore() override;
    int runningJobCount() const { return m_jobs.runningCount(); }

    using Totals = ScanTotals;
    static Totals totalsOf(const QList<MailMessageRecord>& messages);

    const QList<YearStat>& yearStats() const { return m_yearStats; }
    // The version of the list yearStats belongs to (none before the first).
    const std::optional<quint64>& yearStatsListVersion() const { return m_yearStatsListVersion; }
    const QList<YearStat>& localYearStats() const { return m_localYearStats; }
    const QList<AccountYearStatGroup>& accountYearStats() const { return m_accountYearStats; }
    const QList<AccountYearStatGroup>& unbackedAccountYearStats() const { return m_unbackedAccountYearStats; }
    const QList<AccountYearStatGroup>& mailAccountYearStats() const { return m_mailAccountYearStats; }
    // Per account key, every year the scan listed mail of (junk, trash and undated mail included).
    const QHash<QString, QSet<int>>& scannedAccountYears() const { return m_scannedAccountYears; }
    const Totals& localMessageSummary() const { return m_localMessageSummary; }
    const Totals& mailMessageSummary() const { return m_mailMessageSummary; }
    // Goes up by one with every availability pass applied.
    int statsRevision() const { return m_statsRevision; }

    // The home snapshot's figures, shown until the list itself is read (an
    // empty snapshot: none, when no list follows it).
    void applyHomeSnapshot(const MailHomeSnapshot& snapshot);

    // ---- inputs from the rest of the scan side
    // A new list: its totals, the local figures that came with a restored
    // one, then its year statistics worked out on the utility pool.
    void followList(const ScannedListHandOff& handOff);
    void setAccounts(QList<MailDataScanner::MailAccount> accounts) { m_accounts = std::move(accounts); }
    // The figures of an availability pass, as it is applied; then countPass.
    void applyPassFigures(const AvailabilityPassFigures& figures);
    // An empty list's pass: nothing of it is left without a backup.
    void applyEmptyPass() { setUnbackedAccountYearStats({}); }
    void countPass() { setStatsRevision(m_statsRevision + 1); }
    // The reconciliation lines of the diagnostic log: the mail index's own
    // counts against the figures.
    void writeReconciliationLines(const QHash<int, qint64>& indexedYearCounts,
                                  const QHash<QString, QHash<int, qint64>>& indexedYearCountsByAccount) const;

signals:
    void yearStatsChanged();
    void yearStatsListVersionChanged();
    void localYearStatsChanged();
    void accountYearStatsChanged();
    void unbackedAccountYearStatsChanged();
    void mailAccountYearStatsChanged();
    void scannedAccountYearsChanged();
    void localMessageSummaryChanged();
    void mailMessageSummaryChanged();
    void statsRevisionChanged();

private:
    void refreshListFigures();
    void setStatsRevision(int revision);
    void setYearStats(quint64 listVersion, QList<YearStat> stats);
    void setLocalFigures(QList<YearStat> years, QList<AccountYearStatGroup> accounts, Totals totals);
    void setAccountYearStats(QList<AccountYearStatGroup> stats);
    void setMailAccountYearStats(QList<AccountYearStatGroup> stats);
    void setUnbackedAccountYearStats(QList<AccountYearStatGroup> stats);
    void setMailMessageSummary(Totals totals);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    QList<MailDataScanner::MailAccount> m_accounts;

    QList<YearStat> m_yearStats;
    std::optional<quint64> m_yearStatsListVersion;
    QList<YearStat> m_localYearStats;
    QList<AccountYearStatGroup> m_accountYearStats;
    QList<AccountYearStatGroup> m_unbackedAccountYearStats;
    QList<AccountYearStatGroup> m_mailAccountYearStats;
    QHash<QString, QSet<int>> m_scannedAccountYears;
    Totals m_localMessageSummary;
    Totals m_mailMessageSummary;
    int m_statsRevision = 0;

    StateJobs::JobSlot m_listFiguresTask;
};
