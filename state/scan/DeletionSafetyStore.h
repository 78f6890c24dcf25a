#pragma once

#include "records/CorvaneModels.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

// How much of the scanned mail is safe to delete: of the local messages in
// the chosen accounts and years, how many are archived, and how many the mail
// index holds on the server only. The counts are worked out from the list,
// its local ids and years, and the archived messages (the join's answer, set
// here) off the GUI thread, and published, with the messages a folder walk
// found downloaded only in part; asking for other years reads the
// published table and starts nothing. Its inputs from the rest of the scan
// side (the list, its availability, the filters, the chosen accounts and the
// server-only counts) are handed over by ScanStore. GUI thread only.
class DeletionSafetyStore final : public QObject {
    Q_OBJECT

public:
    explicit DeletionSafetyStore(QObject* parent = nullptr);
    ~DeletionSafetyStore() override;
    int runningJobCount() const { return m_jobs.runningCount(); }

    using DeletionSafety = ::DeletionSafety;
    // Over the message list's years, and over the archiving page's years.
    const DeletionSafety& deletionSafety() const { return m_deletionSafety; }
    const DeletionSafety& archiveDeletionSafety() const { return m_archiveDeletionSafety; }
    // Over the account filter in `years` (empty: every year), from the
    // published local and archived counts; nothing is started.
    DeletionSafety deletionSafety(const QSet<int>& years) const;
    // The availability pass of the list has been applied.
    bool deleteSafetyStatsReady() const { return m_deleteSafetyStatsReady; }
    void setDeleteSafetyStatsReady(bool ready);
    // The deletion-safety counts belong to the list shown now, its local
    // files and the archived messages known now. While any of them is being
    // worked out the published counts are those of before: a verdict drawn
    // from them could call the originals safe to delete too early.
    bool deletionSafetyCurrent() const { return m_deletionSafetyCurrent; }

    // Which scanned messages the library archives (the join's answer).
    const SharedArchivedAnswer& archived() const { return m_archived; }
    const QSet<QString>& archivedMessageIDs() const { return m_archived->messageIDs; }
    // Sends archivedChanged, then counts again.
    void setArchived(SharedArchivedAnswer answer);
    // The years of the archiving page's deletion safety.
    void setArchiveFilterYears(QSet<int> archiveFilterYears);

    // ---- inputs from the rest of the scan side
    // A new list: a table under way belongs to the old one; the local ids
    // that came with it are counted at once.
    void followList(const ScannedListHandOff& handOff);
    // The list's local ids and years as an availability pass published them.
    void setAvailability(SharedAvailability availability);
    // The message list's years and accounts, the accounts chosen for the
    // scan (the server-only scope without an account filter), and the mail
    // index's counts of what was never downloaded.
    void setFilterYears(QSet<int> years);
    void setFilterAccountPrefixes(QSet<QString> prefixes);
    void setSelectedAccountPrefixes(QSet<QString> prefixes);
    void setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    // The messages downloaded only in part that the scan's folder walk left
    // out, by account and year (the scan summary's).
    void setPartialMessageCounts(QList<PartialMessageCount> counts);
    // The table of the availability pass just applied, counted with the
    // answer of `archivedVersion`: taken while that answer is still the one
    // held, else counted again.
    void applyPassCounts(quint64 archivedVersion, LocalCountTable table);

signals:
    void deleteSafetyStatsReadyChanged();
    void deletionSafetyCurrentChanged();
    void deletionSafetyChanged();
    void archiveDeletionSafetyChanged();
    void archivedChanged();

private:
    // What a table is counted from: the list, its local ids and years, and
    // the answer, each by version. A table counted from others is not published.
    struct CountedFrom {
        quint64 list = 0;
        quint64 availability = 0;
        quint64 archived = 0;
        bool operator==(const CountedFrom&) const = default;
    };
    CountedFrom countedFrom() const;
    bool availabilityKnown() const { return m_availability->isOf(*m_list); }
    void updateDeletionSafetyCurrent();
    // The local and archived counts worked out again from the known ids.
    void refreshLocalCounts();
    void setLocalCounts(LocalCountTable table);
    // The filters, the chosen accounts or the server-only counts changed.
    void republishDeletionSafety();

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    QSet<int> m_filterYears;
    QSet<int> m_archiveFilterYears;
    QSet<QString> m_filterAccountPrefixes;
    QSet<QString> m_selectedAccountPrefixes;
    QHash<QString, QHash<int, qint64>> m_undownloadedYearCountsByAccount;
    QList<PartialMessageCount> m_partialMessageCounts;
    LocalCountTable m_localCounts;
    DeletionSafety m_deletionSafety;
    DeletionSafety m_archiveDeletionSafety;
    bool m_deleteSafetyStatsReady = false;
    bool m_deletionSafetyCurrent = false;

    StateJobs::JobSlot m_localCountsTask;
};
