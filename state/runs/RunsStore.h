#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ArchiveCandidates.h"
#include "state/ArchiveRuns.h"
#include "state/LibrarySnapshot.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/join/ArchivedAnswer.h"
#include "state/runs/OrganizeCandidates.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CandidateTreeStore;

// The runs side: which scanned messages may be archived (the candidates, their
// quick count and their tree), the user's selection of them, the candidates'
// own filters (minimum size, newest year, years), and the archiving runs with
// their capacity check and progress.
//
// The store learns the scanned list, its availability, which messages the
// library archives, the library's entries, the account filter, the accounts
// and the destination through its setters (the state object calls them in its
// wiring); it never reads another store. The candidates are worked out on the
// user pool when one of those inputs changes and published; reading them
// never starts work. GUI thread only.
class RunsStore final : public QObject {
    Q_OBJECT

public:
    explicit RunsStore(QObject* parent = nullptr);
    ~RunsStore() override;

    struct Totals {
        int count = 0;
        qint64 bytes = 0;
        bool operator==(const Totals&) const = default;
    };
    // The run's result or why it was refused or failed, on the GUI thread.
    struct RunOutcome {
        std::optional<EmailArchiveRunResult> result;
        std::optional<ArchiveRunError> error;
    };

    // ---- inputs (each one a change: the candidates are worked out anew)
    // The scanned list as published; it never changes while held here.
    void setScannedList(SharedScannedList list);
    // Which messages are on this computer and their years (not known yet
    // while they belong to another list than the scanned one).
    void setAvailability(SharedAvailability availability);
    // The scanned messages the library archives (the join's answer).
    void setArchived(SharedArchivedAnswer answer);
    // The library (the quick count decides archived messages from its
    // entries); a new version is a change of the candidates and the count.
    void setLibrary(SharedLibrary library);
    // The message list's account filter, which the candidates share.
    void setFilterAccountPrefixes(QSet<QString> prefixes);
    void setAccounts(QList<MailDataScanner::MailAccount> accounts);
    void setDestination(std::optional<QString> destination);
    // The mail store being read: a run never writes into it.
    void setMailRoot(QString mailRoot);

    // ---- published values; each signal is sent only on a real change
    TransferSizePreset transferMinimumSize() const { return m_transferMinimumSize; }
    const std::optional<int>& transferMaxYear() const { return m_transferMaxYear; }
    // The candidates' year filter.
    const QSet<int>& archiveFilterYears() const { return m_archiveFilterYears; }
    const QSet<QString>& selectedArchiveMessageIDs() const { return m_selected; }
    const std::optional<EmailArchiveProgress>& emailArchiveProgress() const { return m_progress; }
    int archiveCandidateCount() const { return m_count; }
    bool archiveCandidateCountReady() const { return m_countReady; }
    // The candidates as last worked out, in list order (a copy of their
    // records; candidateCount/candidateAt read them without one). Never
    // starts work.
    QList<MailMessageRecord> candidates() const;
    qsizetype candidateCount() const { return m_candidatePositions.size(); }
    const MailMessageRecord& candidateAt(qsizetype index) const
    {
        return m_candidatesSource->messages.at(m_candidatePositions.at(index));
    }
    const QSet<QString>& candidateIDs() const { return m_candidateIDs; }
    // False while the candidates of the current inputs are being worked out.
    bool candidatesCurrent() const;
    // The candidates are current and the tree shows them: false from a change
    // of their inputs until they are worked out and grouped into the tree.
    bool candidatesSettled() const;

    void setTransferMinimumSize(TransferSizePreset preset);
    void setTransferMaxYear(const std::optional<int>& year);
    void setArchiveFilterYears(const QSet<int>& years);
    void setSelectedArchiveMessageIDs(const QSet<QString>& ids);

    // The account filter and the years of the home page's range in one step:
    // the quick count is taken from the local statistics given, not counted.
    void applyHomeScope(const QSet<QString>& accountPrefixes, const QSet<int>& years,
                        const QList<AccountYearStatGroup>& localAccountYearStats);
    // The local messages of the statistics in an account (none: every one) and years (empty: every one).
    static int cachedCandidateCount(const QList<AccountYearStatGroup>& localAccountYearStats,
                                    const std::optional<QString>& accountPrefix, const QSet<int>& years);

    // ---- the quick count of the candidates' scope
    // Not ready (zero for an empty list) until it is counted again.
    void markCandidateCountStale();
    // Counts on the utility pool unless the scope was counted already.
    void refreshCandidateCount();
    // Counts again even when the scope was counted.
    void recountCandidates();
    // A count known from elsewhere (the home snapshot).
    void showCandidateCount(int count);

    // ---- what the candidates are worked out from, and the selection
    ArchiveCandidates::Inputs candidateInputs() const;
    // Positions in the list of the selected messages that are candidates now, ascending.
    QList<qsizetype> selectedCandidatePositions() const;
    QList<MailMessageRecord> selectedArchiveMessages() const;
    Totals selectedArchiveTotals() const;
    // Every candidate (or the candidate tree's staged scene). While the
    // candidates are being worked out, the selection follows when they are published.
    void selectAllArchiveCandidates();
    void toggleArchiveSelection(const MailMessageRecord& record);
    void clearArchiveSelection();

    // ---- runs
    // Refuses at once (through `done`) without a destination, without a
    // selection, or while a run of this store is still writing. Whether the
    // destination lies inside the mail store, and the room there, are asked
    // on the run's pool thread: such a run ends with the reason before
    // anything is written.
    void archiveSelectedEmails(std::function<void(RunOutcome)> done);
    void cancelEmailArchive();
    // A run is active until its task has ended, also after a cancel.
    bool isArchivingEmails() const { return m_progress.has_value() || m_runs.isActive(); }
    // How the last run started here ended, until it is dismissed or the next
    // run starts: its result, or why it failed, and where it wrote.
    struct RunEnd {
        std::optional<EmailArchiveRunResult> result;
        std::optional<QString> failure;
        QString destination;
    };
    const std::optional<RunEnd>& lastRunEnd() const { return m_lastRunEnd; }
    void dismissLastRunEnd();

    // The candidate tree with its item model, grouped from the candidates
    // published here whenever its key moves.
    CandidateTreeStore& candidateTree() const { return *m_tree; }

    int runningJobCount() const;

signals:
    void transferMinimumSizeChanged();
    void transferMaxYearChanged();
    void archiveFilterYearsChanged();
    void selectedArchiveMessageIDsChanged();
    // The progress, or whether a run is active.
    void emailArchiveProgressChanged();
    void archiveCandidateCountChanged();
    void archiveCandidateCountReadyChanged();
    void candidatesChanged();
    void candidatesSettledChanged();
    void lastRunEndChanged();
    // A run ended with a result: the library holds what it wrote.
    void runFinished(const QString& destination, const QStringList& selectedIDs, int archivedCount);

private:
    QString candidatesSignature() const;
    QString countScopeKey() const;
    ArchiveCandidates::Filters filters() const;
    void candidateInputsChanged();
    void workOutCandidates();
    OrganizeCandidates::SignatureInputs treeKey() const;
    void scheduleTreeFeed();
    void feedTree();
    void pruneSelection();
    void setEmailArchiveProgress(const std::optional<EmailArchiveProgress>& progress);
    void setCount(int count);
    void setCountReady(bool ready);
    // Sends candidatesSettledChanged when candidatesSettled() moved.
    void noteSettled();
    void setLastRunEnd(std::optional<RunEnd> end);
    void finishRun(int run, const QString& destination, const QStringList& selectedIDs, RunOutcome outcome,
                   const std::function<void(RunOutcome)>& done);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs{this};

    // ---- inputs
    SharedScannedList m_list = ScannedLists::empty();
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    SharedLibrary m_library;
    QSet<QString> m_filterAccountPrefixes;
    QList<MailDataScanner::MailAccount> m_accounts;
    std::optional<QString> m_destination;
    QString m_mailRoot;

    // ---- published
    TransferSizePreset m_transferMinimumSize = TransferSizePreset::any;
    std::optional<int> m_transferMaxYear;
    QSet<int> m_archiveFilterYears;
    QSet<QString> m_selected;
    std::optional<EmailArchiveProgress> m_progress;
    int m_count = 0;
    bool m_countReady = true;
    // The candidates are positions in the list they were worked out from,
    // which is held here (the scanned list itself while it is current), so
    // publishing them costs no copy of their records.
    SharedScannedList m_candidatesSource = ScannedLists::empty();
    QList<qsizetype> m_candidatePositions;
    QSet<QString> m_candidateIDs;

    // ---- private
    int m_selectionRevision = 0;
    // The inputs the published candidates were worked out from.
    QString m_candidatesSignature = QStringLiteral("none");
    bool m_candidatesScheduled = false;
    bool m_treeFeedScheduled = false;
    bool m_settledShown = true;
    std::optional<RunEnd> m_lastRunEnd;
    bool m_selectAllPending = false;
    StateJobs::JobSlot m_candidatesTask;
    StateJobs::JobSlot m_pruneTask;
    StateJobs::JobSlot m_countTask;
    QString m_countSignature;
    ArchiveRunTracker m_runs;
    std::shared_ptr<std::stop_source> m_runStop;
    CandidateTreeStore* m_tree = nullptr; // a child object
};
