#pragma once

#include "records/CorvaneModels.h"
#include "state/StateJobs.h"
#include "state/scan/ScanParts.h"

#include <QList>
#include <QObject>

#include <optional>

// The statistics of the scanned list: its years, the local candidates by year
// and account, what is not backed up, the space each account takes, and the
// totals. The list's own year statistics are worked out here when the list
// changes; the local figures come in with each availability pass (or with the
// restored scan cache, or the home snapshot at launch). Each value signals
// only a real change; reading never starts a job. GUI thread only.
class ScanStatisticsStore final : public QObject {
    Q_OBJECT

public:
    explicit ScanStatisticsStore(QObject* parent = nullptr);
    ~ScanStatisticsStore() override;
    void wire(const ScanParts& parts) { m_parts = parts; }
    int runningJobCount() const { return m_jobs.runningCount(); }

    struct Totals {
        int count = 0;
        qint64 bytes = 0;
        bool operator==(const Totals&) const = default;
    };
    static Totals totalsOf(const QList<MailMessageRecord>& messages);

    const QList<YearStat>& yearStats() const { return m_yearStats; }
    // The version of the list yearStats belongs to (none before the first).
    const std::optional<quint64>& yearStatsListVersion() const { return m_yearStatsListVersion; }
    const QList<YearStat>& localYearStats() const { return m_localYearStats; }
    const QList<AccountYearStatGroup>& accountYearStats() const { return m_accountYearStats; }
    const QList<AccountYearStatGroup>& unbackedAccountYearStats() const { return m_unbackedAccountYearStats; }
    const QList<AccountYearStatGroup>& mailAccountYearStats() const { return m_mailAccountYearStats; }
    const Totals& localMessageSummary() const { return m_localMessageSummary; }
    const Totals& mailMessageSummary() const { return m_mailMessageSummary; }
    const QList<SpaceAccountUsage>& spaceUsage() const { return m_spaceUsage; }
    // Goes up by one with every availability pass applied.
    int statsRevision() const { return m_statsRevision; }

    // The year statistics (and, before the pass, the space usage) of a new list.
    void refreshListFigures();
    // The next list's availability pass starts with it (a scan's last list,
    // whose files the scan tested): its space usage comes from the pass, and
    // the list's figures do not work out one that counts every message as local.
    void availabilityPassFollowsNextList() { m_passFollowsNextList = true; }
    // The home snapshot's figures, shown until the list itself is read.
    void applyHomeSnapshot(const MailHomeSnapshot& snapshot);
    void setLocalFigures(QList<YearStat> years, QList<AccountYearStatGroup> accounts, Totals totals);
    void setAccountYearStats(QList<AccountYearStatGroup> stats);
    void setMailAccountYearStats(QList<AccountYearStatGroup> stats);
    void setUnbackedAccountYearStats(QList<AccountYearStatGroup> stats);
    void setSpaceUsage(QList<SpaceAccountUsage> usage);
    void setMailMessageSummary(Totals totals);
    void countPass() { setStatsRevision(m_statsRevision + 1); }

signals:
    void yearStatsChanged();
    void yearStatsListVersionChanged();
    void localYearStatsChanged();
    void accountYearStatsChanged();
    void unbackedAccountYearStatsChanged();
    void mailAccountYearStatsChanged();
    void localMessageSummaryChanged();
    void mailMessageSummaryChanged();
    void spaceUsageChanged();
    void statsRevisionChanged();

private:
    void setStatsRevision(int revision);
    void setYearStats(quint64 listVersion, QList<YearStat> stats);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};
    ScanParts m_parts;

    QList<YearStat> m_yearStats;
    std::optional<quint64> m_yearStatsListVersion;
    QList<YearStat> m_localYearStats;
    QList<AccountYearStatGroup> m_accountYearStats;
    QList<AccountYearStatGroup> m_unbackedAccountYearStats;
    QList<AccountYearStatGroup> m_mailAccountYearStats;
    Totals m_localMessageSummary;
    Totals m_mailMessageSummary;
    QList<SpaceAccountUsage> m_spaceUsage;
    int m_statsRevision = 0;

    StateJobs::JobSlot m_listFiguresTask;
    bool m_passFollowsNextList = false;
};
