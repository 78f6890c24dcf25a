#pragma once

#include "records/CorvaneModels.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/LocalCountTables.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// How much of the scanned mail is safe to delete: of the local messages in
// the chosen accounts and years, how many are archived, and how many more the
// mail client holds only on the server or downloaded only in part. The counts
// are worked out from the list, its local ids and years, and the archived
// messages (the join's answer, set here) off the GUI thread, and published,
// with the mail not on this machine in full (undownloadedMail(), the same
// counts the overview judges years by); asking for other years reads the
// published table and starts nothing. Its inputs from the rest of the scan
// side (the list, its availability, the filters, the chosen accounts and the
// counts of the mail not downloaded in full) are handed over by ScanStore. GUI
// thread only.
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
    // The same up to `lastYear` as well (none: no limit), as the list shows
    // the scan range: a message without a year is in no such range.
    DeletionSafety deletionSafety(const QSet<int>& years, std::optional<int> lastYear) const;
    // The availability pass of the list has been applied.
    bool deleteSafetyStatsReady() const { return m_deleteSafetyStatsReady; }
    void setDeleteSafetyStatsReady(bool ready);
    // The deletion-safety counts belong to the list shown now, its local
    // files and the archived messages known now. While any of them is being
    // worked out the published counts are those of before: a verdict drawn
    // from them could call the originals safe to delete too early.
    bool deletionSafetyCurrent() const { return m_deletionSafetyCurrent; }

    // The messages of one account on this machine and, of them, the archived
    // ones, over every year; none while the counts do not belong to the list,
    // its local files and the archived messages known now. The account is
    // named as the space figures name it: the unclassified key takes every
    // message without an account.
    std::optional<LocalCounts> accountLocalCounts(const QString& accountPrefix) const;
    // The messages of one account the mail client downloaded only in part,
    // over every year, named as accountLocalCounts() names the account. The
    // scan lists none of them, so none is archived from here.
    qint64 accountPartialCount(const QString& accountPrefix) const;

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
    // The mail index's counts of the messages it never downloaded in full,
    // and of those the ones downloaded in part, by account prefix and year.
    void setIndexUndownloadedCounts(QHash<QString, QHash<int, qint64>> undownloaded,
                                    QHash<QString, QHash<int, qint64>> partial);
    // The messages downloaded only in part that the scan's folder walk left
    // out, by account and year (the scan summary's).
    void setPartialMessageCounts(QList<PartialMessageCount> counts);
    // The mail not on this machine in full that deletion safety counts.
    const UndownloadedMail& undownloadedMail() const { return m_undownloadedMail; }
    // The messages downloaded only in part in the chosen accounts, every year:
    // the scan lists none of them.
    int partialMessagesLeftOut() const;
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
    void undownloadedMailChanged();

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
    // The filters, the chosen accounts or the counts of the mail not
    // downloaded in full changed.
    void republishDeletionSafety();
    void republishUndownloadedMail();
    // Whether an account key is in the accounts the counts of the mail not on
    // this machine are taken from: the list's account filter, else the
    // accounts chosen for the scan (all for none).
    bool inUndownloadedScope(const QString& account, const QSet<QString>& filterAccounts) const;

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    QSet<int> m_filterYears;
    QSet<int> m_archiveFilterYears;
    QSet<QString> m_filterAccountPrefixes;
    QSet<QString> m_selectedAccountPrefixes;
    QHash<QString, QHash<int, qint64>> m_indexUndownloaded;
    QHash<QString, QHash<int, qint64>> m_indexPartial;
    QList<PartialMessageCount> m_walkedPartial;
    UndownloadedMail m_undownloadedMail;
    LocalCountTable m_localCounts;
    DeletionSafety m_deletionSafety;
    DeletionSafety m_archiveDeletionSafety;
    bool m_deleteSafetyStatsReady = false;
    bool m_deletionSafetyCurrent = false;

    StateJobs::JobSlot m_localCountsTask;
};
