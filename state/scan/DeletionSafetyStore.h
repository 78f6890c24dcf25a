#pragma once

#include "records/CorvaneModels.h"
#include "state/StateJobs.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/ScanParts.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <limits>
#include <vector>

// How much of the scanned mail is safe to delete: of the local messages in
// the chosen accounts and years, how many are archived, and how many the mail
// index holds on the server only. The counts are worked out from the list,
// its local ids and years, and the archived messages (the join's answer, set
// here) off the GUI thread, and published; asking for other years reads the
// published table and starts nothing. GUI thread only.
class DeletionSafetyStore final : public QObject {
    Q_OBJECT

public:
    explicit DeletionSafetyStore(QObject* parent = nullptr);
    ~DeletionSafetyStore() override;
    void wire(const ScanParts& parts) { m_parts = parts; }
    int runningJobCount() const { return m_jobs.runningCount(); }

    struct DeletionSafety {
        int local = 0;
        int archived = 0;
        int serverOnly = 0;
        bool operator==(const DeletionSafety&) const = default;
    };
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
    void updateDeletionSafetyCurrent();

    // Which scanned messages the library archives (the join's answer).
    const SharedArchivedAnswer& archived() const { return m_archived; }
    const QSet<QString>& archivedMessageIDs() const { return m_archived->messageIDs; }
    void setArchived(SharedArchivedAnswer answer);
    // The years of the message list's and of the archiving page's deletion safety.
    void setSafetyYears(QSet<int> filterYears, QSet<int> archiveFilterYears);
    void setArchiveFilterYears(QSet<int> archiveFilterYears);
    // The filters, the chosen accounts or the server-only counts changed.
    void republishDeletionSafety();

    // Local and archived messages by account key and year (noYear: undated).
    struct LocalCounts {
        int local = 0;
        int archived = 0;
        bool operator==(const LocalCounts&) const = default;
    };
    using LocalCountTable = QHash<QString, QHash<int, LocalCounts>>;
    static constexpr int noYear = std::numeric_limits<int>::min();
    static LocalCountTable localCountsOf(const QList<MailMessageRecord>& messages, const QSet<QString>& localIDs,
                                         const QHash<QString, int>& years, const QSet<QString>& archivedIDs);
    // The same with what is known of each message by its position in the
    // list: on this machine, archived, and its year (noYear for none).
    static LocalCountTable localCountsAt(const QList<MailMessageRecord>& messages, const std::vector<char>& localAt,
                                         const std::vector<int>& yearAt, const std::vector<char>& archivedAt);

    // ---- hand-offs from the list and availability stores
    // A new list: a table under way belongs to the old one.
    void forgetList();
    // The local and archived counts worked out again from the known ids.
    void refreshLocalCounts();
    void setLocalCounts(LocalCountTable table);
    // The table of the availability pass just applied, counted with the
    // answer of `archivedVersion`: taken while that answer is still the one
    // held, else counted again.
    void applyPassCounts(quint64 archivedVersion, LocalCountTable table);

signals:
    void deleteSafetyStatsReadyChanged();
    void deletionSafetyCurrentChanged();
    void deletionSafetyChanged();
    void archiveDeletionSafetyChanged();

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

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};
    ScanParts m_parts;

    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    QSet<int> m_archiveFilterYears;
    LocalCountTable m_localCounts;
    DeletionSafety m_deletionSafety;
    DeletionSafety m_archiveDeletionSafety;
    bool m_deleteSafetyStatsReady = false;
    bool m_deletionSafetyCurrent = false;

    StateJobs::JobSlot m_localCountsTask;
};
