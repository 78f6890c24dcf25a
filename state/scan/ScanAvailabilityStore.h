#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace MailDataScanner {
struct IndexDateRows;
}

struct AvailabilityFigures;

// Which scanned messages still have a file on this machine, each message's
// year, and the mail index's own counts. Testing every message's file is
// slow, so it is done once per list by the availability pass on the utility
// pool and published as one shared snapshot under the list's version; the
// pass also works out the figures
// of the statistics and deletion safety and hands them over as it is applied
// (passFiguresReady). A scan's growing list waits for the scan's end
// (beginScanPublishing). Its inputs (the list, the archived messages, the
// accounts) are handed over by ScanStore. GUI thread only.
class ScanAvailabilityStore final : public QObject {
    Q_OBJECT

public:
    struct Setup {
        QString mailRootPath;
    };
    explicit ScanAvailabilityStore(Setup setup, QObject* parent = nullptr);
    ~ScanAvailabilityStore() override;
    int runningJobCount() const { return m_jobs.runningCount(); }

    // ---- the list's local ids and years
    // As last published, with the version of the list they belong to (an
    // older list's until its pass has run; version 0: none known).
    const SharedAvailability& availability() const { return m_availability; }
    const QSet<QString>& locallyAvailableIDs() const { return m_availability->localIDs; }
    // The local ids and years are those of the list published now.
    bool availabilityKnown() const;
    // A pass is working the figures out again (for a new list, or because
    // the archived messages changed): until it ends, the local statistics
    // are those from before.
    bool availabilityPassRunning() const;

    // ---- the availability pass
    // Works out the local ids, years and statistics of the list on the
    // utility pool, unless they are known or under way (force: again, reusing
    // the known local ids). While a scan publishes, the pass waits for its end.
    void refreshAvailability(bool force);
    void beginScanPublishing() { m_scanPublishing = true; }
    void finishScanPublishing();
    // What the archiving side counts as a local candidate.
    void setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear);
    // The ids of the scan's last list whose files the scan found while it
    // ran (they came with the list): the pass that follows takes them
    // instead of testing every file again. Null for any other list.
    const QSet<QString>* scanTestedLocalIDs() const;

    // ---- inputs from the rest of the scan side
    // A new list: nothing known of the old one holds; what is known of its
    // files came with it, if anything.
    void followList(const ScannedListHandOff& handOff);
    // Which scanned messages the library archives: the pass counts with them.
    void setArchived(SharedArchivedAnswer answer) { m_archived = std::move(answer); }
    // The mail accounts, and those chosen for the scan (the index counts' scope).
    void setAccounts(QList<MailDataScanner::MailAccount> accounts) { m_accounts = std::move(accounts); }
    void setSelectedAccountPrefixes(QSet<QString> prefixes) { m_selectedAccountPrefixes = std::move(prefixes); }
    // A scan begins: the index counts it replaces are kept, then cleared; a
    // scan that fails before publishing a list of its own puts them back.
    void clearIndexedYearCountsForScan();
    void putBackIndexedYearCounts();

    // ---- the mail index's own counts
    const QHash<int, qint64>& indexedYearCounts() const { return m_indexedYearCounts; }
    const QHash<QString, QHash<int, qint64>>& indexedYearCountsByAccount() const
    {
        return m_indexedYearCountsByAccount;
    }
    const QHash<QString, QHash<int, qint64>>& undownloadedYearCountsByAccount() const
    {
        return m_undownloadedYearCountsByAccount;
    }
    // Of the undownloaded ones, those the mail client downloaded in part.
    const QHash<QString, QHash<int, qint64>>& partialYearCountsByAccount() const
    {
        return m_partialYearCountsByAccount;
    }
    void setIndexedYearCounts(QHash<int, qint64> counts);
    void setIndexedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    void setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    void setPartialYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    // Reads the counts of the chosen accounts (and of every account) from the
    // mail index on the utility pool, then writes the reconciliation lines.
    // A scan gives the index's dated rows its report read at its start. With
    // `scannedAccounts`, also counts what a scan of them lists that the list
    // published now does not hold (sent with unlistedLocalMailRead): the
    // accounts that list was scanned from, which need not be those chosen now.
    void refreshIndexedYearCounts(std::shared_ptr<const MailDataScanner::IndexDateRows> rows = {},
                                  std::optional<QStringList> scannedAccounts = std::nullopt);

signals:
    // The local ids and years changed with an availability pass (of the list it belongs to).
    void localAvailabilityChanged();
    // A pass is under way: the figures shown are those from before until it is applied.
    void passStarted();
    // The figures of the pass being applied, for the statistics and deletion safety.
    void passFiguresReady(const AvailabilityPassFigures& figures);
    // The pass of an empty list: it has no figures of its own.
    void emptyListPassed();
    // The mail index's counts and the figures they are compared with are both in.
    void reconciliationDue();
    // An availability pass was applied: its figures are published.
    void availabilityApplied();
    // After availabilityApplied, once everyone who follows it has: what the
    // pass worked out may be written back with the list.
    void passSettled();
    // The availability pass waiting on a scan has been started.
    void scanPublishingFinished();
    void indexedYearCountsChanged();
    void indexedYearCountsByAccountChanged();
    void undownloadedYearCountsByAccountChanged();
    void partialYearCountsByAccountChanged();
    // A reading of the index's counts that was asked for what a scan lists
    // anew ended (its other counts are published).
    void unlistedLocalMailRead(const UnlistedLocalMail& unlisted);

private:
    void applyAvailability(quint64 listVersion, AvailabilityFigures figures);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};
    const Setup m_setup;

    SharedScannedList m_list = ScannedLists::empty();
    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    QList<MailDataScanner::MailAccount> m_accounts;
    QSet<QString> m_selectedAccountPrefixes;
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    // The list a pass is working on (while it runs).
    std::optional<quint64> m_passListVersion;
    std::optional<std::pair<quint64, QSet<QString>>> m_scanTestedLocalIDs;
    bool m_scanPublishing = false;
    bool m_availabilityForcePending = false;
    qint64 m_minimumSize = 0;
    std::optional<int> m_maximumYear;
    // What the last availability pass worked out from the list, its local ids
    // and the accounts alone: a pass over the same list (a new set of archived
    // messages, a new size limit) takes them over instead of counting again.
    std::optional<quint64> m_listFiguresListVersion;
    QList<MailDataScanner::MailAccount> m_listFiguresAccounts;
    QList<AccountYearStatGroup> m_listMailAccountYearStats;
    QHash<QString, QSet<int>> m_listScannedAccountYears;
    QList<SpaceAccountUsage> m_listSpaceUsage;

    QHash<int, qint64> m_indexedYearCounts;
    QHash<QString, QHash<int, qint64>> m_indexedYearCountsByAccount;
    QHash<QString, QHash<int, qint64>> m_undownloadedYearCountsByAccount;
    QHash<QString, QHash<int, qint64>> m_partialYearCountsByAccount;
    // The index counts from before the scan that cleared them.
    QHash<int, qint64> m_indexedYearCountsBeforeScan;
    QHash<QString, QHash<int, qint64>> m_indexedYearCountsByAccountBeforeScan;
    // The counts came in while the list's availability pass was still due:
    // their lines compare them with its figures, so they wait for it.
    bool m_reconcileAfterPass = false;

    StateJobs::JobSlot m_availabilityTask;
};
