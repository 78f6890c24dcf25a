#pragma once

#include "records/CorvaneModels.h"
#include "platform/Stoppable.h"
#include "records/MailAccount.h"
#include "state/StateJobs.h"
#include "state/VisibleMessages.h"
#include "state/join/ArchivedJoin.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct AvailabilityFigures;
namespace Platform {
class Preferences;
}
namespace MailDataScanner {
class ScanStream;
struct ScanParameters;
}

// The scan side's list and what is worked out from it: the scanned messages
// with their token, positions and years, which of them still have a file on
// this machine, the year, account-year and space statistics, the mail
// index's own counts, and how much is safe to delete.
//
// Every figure is worked out when one of its inputs changes (off the GUI
// thread where it walks the whole list) and published; reading a figure
// never starts a job. What the store needs from the library side (which
// scanned messages are archived) and from the archiving side (the candidate
// limits) comes in by setters; it never reads another store. What a scan or
// a restore means to the rest of the state (the join, the runs store, the
// library load) goes out by its signals. GUI thread only.
//
// The implementation is split by concern:
//   ScanStore.cpp               the list, the inputs, deletion safety
//   ScanStoreAccess.cpp         full-disk access, why a scan found nothing
//   ScanStoreAccounts.cpp       the accounts and the accounts chosen for the scan
//   ScanStorePreview.cpp        previews read on demand, written back with the scan cache
//   ScanStoreDedup.cpp          de-duplication, countable messages, message years
//   ScanStoreAvailability.cpp   the availability pass, the statistics, the index counts
//   ScanStoreMessageList.cpp    the visible list, its filters, orders and selection
//   ScanStoreScanning.cpp       scan, cancel, full refresh, the scan's state and summary
//   ScanStoreRestore.cpp        the last scan shown at launch: home snapshot, then scan cache
class ScanStore final : public QObject {
    Q_OBJECT

public:
    struct Setup {
        QString mailRootPath;
        // Now, in UTC.
        std::function<QDateTime()> now;
        // Null: the application's preferences.
        Platform::Preferences* preferences = nullptr;
        // Starts the mail store reader's scan. Empty: MailDataScanner::scanBatches.
        std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> scanner;
        // Seconds on a monotonic clock for the once-a-second publishing and
        // the reader's batches. Empty: the steady clock.
        std::function<double()> scanClock;
    };
    explicit ScanStore(Setup setup, QObject* parent = nullptr);
    ~ScanStore() override;

    // Jobs under way, and a rebuild of the visible list that is due.
    int runningJobCount() const { return m_jobs.runningCount() + (m_visibleRebuildScheduled ? 1 : 0); }

    // ---- full-disk access
    // Whether the mail folder is there but cannot be read (the window asks for the permission).
    bool needsFullDiskAccess() const { return m_needsFullDiskAccess; }
    // Reads it again on the user pool.
    void refreshFullDiskAccess();
    // False only when the mail folder exists and cannot be listed, or its index exists and cannot be read.
    static bool canReadMailData(const QString& mailRootPath);
    // The newest "V<n>" folder under the mail folder, else mail folder + "/V10".
    static QString latestMailVersionDirectoryURL(const QString& rootPath);
    // The Linux stand-in answers without opening anything; false when nothing was opened.
    static bool openFullDiskAccessSettings();
    // Whether there is a settings page for openFullDiskAccessSettings to open.
    static bool canOpenPrivacySettings();
    // Why a scan (to `maximumYear`) or an account query found nothing, read
    // from the mail folder and its index: call it off the GUI thread.
    struct EmptyScanDiagnosis {
        QString message;
        bool isYearRangeInfo = false;
    };
    static EmptyScanDiagnosis emptyScanFailureMessage(const QString& mailRootPath, std::optional<int> maximumYear);
    static QString missingMailFolderMessage();

    // ---- accounts; each value signals only a real change
    const QList<MailDataScanner::MailAccount>& availableAccounts() const { return m_accounts; }
    // Why no account could be listed (none: they were).
    const std::optional<QString>& accountLoadFailureMessage() const { return m_accountLoadFailureMessage; }
    // The accounts chosen for the scan (empty: every account), remembered in the preferences.
    const QSet<QString>& selectedAccountPrefixes() const { return m_selectedAccountPrefixes; }
    void setSelectedAccountPrefixes(QSet<QString> prefixes);
    // The choice remembered at the last run (kept as it is when none was).
    void restoreSelectedAccountPrefixes();
    // The account cache at once, else (or when forced) a query of the mail index.
    void loadAccounts(bool forceRefresh);
    // False when there is no cache with an account in it.
    bool loadCachedAccounts();
    // Queries the mail index on the utility pool, writes the account cache and
    // adds the duplication notes.
    void refreshAccountsFromMail();
    void setAvailableAccounts(QList<MailDataScanner::MailAccount> accounts);
    void setAccountLoadFailureMessage(std::optional<QString> text);
    // Notes (by account UUID) on accounts that look like copies of another; written to the account cache.
    void applyDuplicationNotes(const QHash<QString, QString>& notes);
    // The accounts of the store, each with the folder list of its UUID, and
    // why there are none: an index that could not be read (held locked by
    // the mail client, damaged), else the diagnosis of an empty store.
    struct AccountQuery {
        QList<MailDataScanner::MailAccount> accounts;
        QString failure;
        // The index could not be read: the accounts shown and cached stay as
        // they were, since no account list came out of it.
        bool indexUnreadable = false;
    };
    static Tasks::Stoppable<AccountQuery> queryAccountsWithFolders(const QString& root, const Tasks::Control& control);
    static void saveAccountCache(const QList<MailDataScanner::MailAccount>& accounts, const QString& root);

    // ---- de-duplication: one record per message (static rules, shared with the bench and tests)
    static QString duplicateKey(const MailMessageRecord& record);
    static bool isBetterDuplicate(const MailMessageRecord& candidate, const MailMessageRecord& existing);
    static QStringList mergedMessageFileURLs(const MailMessageRecord& a, const MailMessageRecord& b);
    // Merges the batch into `merged` (first sight order), each duplicate key
    // at its position in positionByKey; the positions of earlier records it
    // replaced go to `replaced` when given.
    static void mergeDeduplicatedRecords(const QList<MailMessageRecord>& batch,
                                         QHash<QString, qsizetype>& positionByKey,
                                         QList<MailMessageRecord>& merged,
                                         std::vector<qsizetype>* replaced = nullptr);
    // The same, moving the batch's records in instead of copying them; the
    // position each of the batch's records landed at (a new one or the one it
    // was merged into) goes to `landed`, in the batch's order.
    static void mergeDeduplicatedRecords(QList<MailMessageRecord>&& batch, QHash<QString, qsizetype>& positionByKey,
                                         QList<MailMessageRecord>& merged, std::vector<qsizetype>& landed);
    // A copy of a list, made on the free threads of the user pool.
    static QList<MailMessageRecord> copiedOnPool(const QList<MailMessageRecord>& list);
    static QList<MailMessageRecord> deduplicatedRecords(const QList<MailMessageRecord>& records);
    static QList<MailMessageRecord> countableMessages(const QList<MailMessageRecord>& records);
    static QHash<QString, int> computeMessageYears(const QList<MailMessageRecord>& records);

    // ---- the scanned list
    const QList<MailMessageRecord>& messages() const { return m_messages; }
    // Goes up with every new list (a preview stored in place included).
    int messagesToken() const { return m_messagesToken; }
    // Each id's position in the list (of records sharing an id, the last).
    const QHash<QString, qsizetype>& positionsByID() const { return m_positionByID; }
    static QHash<QString, qsizetype> positionsOf(const QList<MailMessageRecord>& messages);
    // The local calendar year of every dated message, once the availability
    // pass of the list has run.
    const QHash<QString, int>& messageYears() const { return m_messageYearByID; }
    const QSet<QString>& locallyAvailableIDs() const { return m_locallyAvailableIDs; }
    // The token of the list the local ids and years belong to (-1: none).
    int availabilityToken() const { return m_availabilityToken; }
    bool availabilityKnown() const { return m_availabilityToken == m_messagesToken; }
    // A pass is working the figures out again (for a new list, or because
    // the archived messages changed): until it ends, the local statistics
    // are those from before.
    bool availabilityPassRunning() const { return m_availabilityTokenInFlight == m_messagesToken; }
    // The list may stand as the scan cache (a full finished scan, or the cache itself).
    bool messagesAreCacheable() const { return m_messagesAreCacheable; }

    // A new list: a new token; what was known of the old one is dropped. The
    // availability pass is left to refreshAvailability, so the archived
    // messages of the new list can come in first.
    void setMessages(QList<MailMessageRecord> messages);
    // The scan cache read back: the list keeps one new token together with
    // the positions, local ids, years and statistics worked out where it was read.
    struct RestoredList {
        QList<MailMessageRecord> messages;
        QHash<QString, qsizetype> positionsByID;
        std::optional<QSet<QString>> localIDs;
        QHash<QString, int> years;
        std::optional<QList<YearStat>> localYearStats;
        std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
    };
    void restoreList(RestoredList restored);
    // The record of `id` with its preview replaced, where it stands; every
    // figure of the list is carried over. False when the id is not listed.
    bool replacePreview(const QString& id, const QString& preview);
    void setMessagesAreCacheable(bool cacheable) { m_messagesAreCacheable = cacheable; }

    // ---- the visible list: the local messages after the filters, in the
    // chosen order, with a valid selection. Each value signals only a real
    // change; a filter or order that changed rebuilds the list on the user
    // pool, and the list is published once when the rebuild changed it.
    // Setters answer whether the value changed.
    const VisibleMessages& visibleMessages() const { return m_visibleMessages; }
    const std::optional<QString>& selectedMessageID() const { return m_selectedMessageID; }
    const QString& searchText() const { return m_searchText; }
    int minimumAttachmentCount() const { return m_minimumAttachmentCount; }
    int yearCutoff() const { return m_yearCutoff; }
    bool onlyBeforeCutoff() const { return m_onlyBeforeCutoff; }
    MailSortMode sortMode() const { return m_sortMode; }
    bool sortAscending() const { return m_sortAscending; }
    const QSet<int>& filterYears() const { return m_filterYears; }
    const QSet<QString>& filterAccountPrefixes() const { return m_filterAccountPrefixes; }
    MigratedFilter migratedFilter() const { return m_migratedFilter; }
    bool setSelectedMessageID(const std::optional<QString>& id);
    bool setSearchText(const QString& text);
    bool setMinimumAttachmentCount(int count);
    bool setYearCutoff(int year);
    bool setOnlyBeforeCutoff(bool on);
    bool setSortMode(MailSortMode mode);
    bool setSortAscending(bool ascending);
    bool setMigratedFilter(MigratedFilter filter);
    // Also the years of the list's deletion safety.
    bool setFilterYears(const QSet<int>& years);
    // Also the account scope of deletion safety (without one, the
    // server-only figure counts the accounts chosen for the scan).
    bool setFilterAccountPrefixes(const QSet<QString>& prefixes);
    // The home page's account and years as the filters, without a rebuild
    // of the list (the archiving side takes the scope in one step).
    void applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years);
    // The selected message, else the first one listed.
    std::optional<MailMessageRecord> selectedMessage() const;
    bool messageMatchesAccountFilter(const MailMessageRecord& record) const;
    // Filters the list again now, on the user pool (a rebuild under way is replaced).
    void rebuildVisibleMessages();
    bool visibleMessagesRebuildRunning() const { return m_visibleMessagesRebuildTask.isRunning(); }
    // ---- previews
    // Reads the preview of a listed message whose preview is the placeholder
    // (or looks damaged) from its files on the utility pool, once at a time
    // per message; stores it in place and writes the scan cache back, one
    // write for the previews stored while a write runs. Not while a scan
    // runs: its list is replaced at the end.
    void refreshPreviewIfNeeded(const QString& messageID);

    // ---- scanning; each value signals only a real change
    const MailScanState& state() const { return m_state; }
    const QString& scanTimingLog() const { return m_scanTimingLog; }
    // Of the list shown; the scan cache and the home snapshot are written with it.
    const MailScanSummary& summary() const { return m_summary; }
    // When the list shown was scanned.
    const std::optional<QDateTime>& cacheLoadedAt() const { return m_cacheLoadedAt; }
    // The failure shown only says the chosen years hold no mail.
    bool scanFailureIsYearRangeInfo() const { return m_scanFailureIsYearRangeInfo; }
    // The last scan was stopped by the user before it ended: the list shown
    // is what it had read by then (or, restored afterwards, the cached one).
    // A new scan or full refresh clears it.
    bool scanWasStopped() const { return m_scanWasStopped; }
    // Scans the chosen accounts (to the cutoff year when only older mail is
    // asked for) on the user pool: the list is published at most once a
    // second while the scan runs; a scan that fails before publishing a list
    // of its own puts the previous list back.
    void scan();
    void cancelScan();
    // Lists the accounts again, then scans every account over every year
    // (the rest of the state clears its filters on fullRefreshStarting).
    void refreshAllMailData();
    bool scanRunning() const { return m_scanTask.isRunning(); }
    // The summary of a list of which `scannedCount` messages were read.
    static MailScanSummary makeSummary(const QList<MailMessageRecord>& records, int scannedCount);
    // A new list for the whole state: the store's own, then listReplaced
    // (with the archived messages of the list when they were worked out
    // where it was made), then its availability, then listPublished.
    void publishList(QList<MailMessageRecord> messages, std::optional<ArchivedJoin::ListMatch> match);

    // ---- restore: the last scan shown at launch without scanning again
    // The home snapshot first (its figures at once), then the scan cache
    // with its list; unless a list is shown or a scan runs. A file that is
    // there and cannot be read is shown as the failure and left in place.
    void loadCachedScanIfNeeded(bool loadArchiveIndex);
    // Nothing is listed and no scan runs: what was read back may be shown.
    bool canApplyRestoredScan() const { return m_messages.isEmpty() && !m_state.isScanning(); }
    // A restore is reading the caches: the figures and the list that come
    // with it are not all in place yet.
    bool restoringScan() const { return m_restoresInFlight > 0; }

    // ---- inputs from the rest of the state
    // The library the scan and the restore match their list against, as the
    // join holds it now, and whether a match was made against that one.
    struct LibrarySource {
        std::function<SharedLibrary()> library;
        std::function<bool(const ArchivedJoin::ListMatch&)> isCurrent;
    };
    void setLibrarySource(LibrarySource source) { m_librarySource = std::move(source); }
    // Which scanned messages the library archives (the join's answer).
    void setArchivedMessageIDs(QSet<QString> ids);
    // What the archiving side counts as a local candidate.
    void setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear);
    // The years of the message list's and of the archiving page's deletion safety.
    void setSafetyYears(QSet<int> filterYears, QSet<int> archiveFilterYears);
    void setArchiveFilterYears(QSet<int> archiveFilterYears);

    // ---- the availability pass
    // Works out the local ids, years and statistics of the list on the
    // utility pool, unless they are known or under way (force: again, reusing
    // the known local ids). While a scan publishes, the pass waits for its end.
    void refreshAvailability(bool force);
    void beginScanPublishing() { m_scanPublishing = true; }
    void finishScanPublishing();
    bool scanPublishing() const { return m_scanPublishing; }

    // ---- published statistics; each signals only a real change
    const QList<YearStat>& yearStats() const { return m_yearStats; }
    // The token of the list yearStats belongs to.
    int yearStatsToken() const { return m_yearStatsToken; }
    const QList<YearStat>& localYearStats() const { return m_localYearStats; }
    const QList<AccountYearStatGroup>& accountYearStats() const { return m_accountYearStats; }
    const QList<AccountYearStatGroup>& unbackedAccountYearStats() const { return m_unbackedAccountYearStats; }
    const QList<AccountYearStatGroup>& mailAccountYearStats() const { return m_mailAccountYearStats; }
    struct Totals {
        int count = 0;
        qint64 bytes = 0;
        bool operator==(const Totals&) const = default;
    };
    const Totals& localMessageSummary() const { return m_localMessageSummary; }
    const Totals& mailMessageSummary() const { return m_mailMessageSummary; }
    const QList<SpaceAccountUsage>& spaceUsage() const { return m_spaceUsage; }
    // Goes up by one with every availability pass applied.
    int statsRevision() const { return m_statsRevision; }
    bool deleteSafetyStatsReady() const { return m_deleteSafetyStatsReady; }
    // The deletion-safety counts belong to the list shown now, its local
    // files and the archived messages known now. While any of them is being
    // worked out the published counts are those of before: a verdict drawn
    // from them could call the originals safe to delete too early.
    bool deletionSafetyCurrent() const { return m_deletionSafetyCurrent; }
    // The home snapshot's figures, shown until the list itself is read.
    void applyHomeSnapshot(const MailHomeSnapshot& snapshot);

    // ---- the mail index's own counts
    const QHash<int, qint64>& indexedYearCounts() const { return m_indexedYearCounts; }
    const QHash<QString, QHash<int, qint64>>& indexedYearCountsByAccount() const { return m_indexedYearCountsByAccount; }
    const QHash<QString, QHash<int, qint64>>& undownloadedYearCountsByAccount() const { return m_undownloadedYearCountsByAccount; }
    void setIndexedYearCounts(QHash<int, qint64> counts);
    void setIndexedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    void setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts);
    // Reads the counts of the chosen accounts (and of every account) from the
    // mail index on the utility pool, then writes the reconciliation lines.
    void refreshIndexedYearCounts();

    // ---- deletion safety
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
    // Account key of messages without an account.
    static constexpr const char* unclassifiedAccountKey = "legacy-unclassified";

signals:
    void needsFullDiskAccessChanged();
    void availableAccountsChanged();
    void accountLoadFailureMessageChanged();
    void selectedAccountPrefixesChanged();
    void messagesChanged();
    void yearStatsChanged();
    void yearStatsTokenChanged();
    void localYearStatsChanged();
    void accountYearStatsChanged();
    void unbackedAccountYearStatsChanged();
    void mailAccountYearStatsChanged();
    void localMessageSummaryChanged();
    void mailMessageSummaryChanged();
    void spaceUsageChanged();
    void statsRevisionChanged();
    void deleteSafetyStatsReadyChanged();
    void deletionSafetyCurrentChanged();
    void indexedYearCountsChanged();
    void indexedYearCountsByAccountChanged();
    void undownloadedYearCountsByAccountChanged();
    void deletionSafetyChanged();
    void archiveDeletionSafetyChanged();
    // The local ids and years changed with an availability pass (of its token).
    void localAvailabilityChanged();
    // An availability pass was applied: its figures are published.
    void availabilityApplied();
    void visibleMessagesChanged();
    // A rebuild of the visible list has been applied, whether or not it
    // changed the list (the bench times a filter change by it).
    void visibleMessagesRebuilt();
    void selectedMessageIDChanged();
    void searchTextChanged();
    void minimumAttachmentCountChanged();
    void yearCutoffChanged();
    void onlyBeforeCutoffChanged();
    void sortModeChanged();
    void sortAscendingChanged();
    void filterYearsChanged();
    void filterAccountPrefixesChanged();
    void migratedFilterChanged();
    // A preview is about to be written into the list: whoever shares the
    // list lets go of it now.
    void previewAboutToBeStored();
    // A preview was stored at `position` of the list (under a new token).
    void previewStored(qsizetype position);
    // The scan cache was written back (after an availability pass or previews).
    void previewCacheSaved();
    void stateChanged();
    void scanTimingLogChanged();
    void summaryChanged();
    void cacheLoadedAtChanged();
    void scanFailureIsYearRangeInfoChanged();
    void scanWasStoppedChanged();
    void restoringScanChanged();
    // publishList's steps (see there), for whoever shares or works from the list.
    void listReplaced(const std::optional<ArchivedJoin::ListMatch>& match);
    void listPublished();
    // The scan cache's list is in place, matched against `match`'s library;
    // its local ids came with it when `localIDsKnown`.
    void listRestored(const ArchivedJoin::ListMatch& match, bool localIDsKnown);
    // The restored list's availability is under way; the library may load now.
    void restoredListShown(bool loadArchiveIndex);
    // The home snapshot's figures are shown (with its local candidate count).
    void homeSnapshotShown(int localMessageCount);
    // A finished scan's or a restore's list stands: its filter years may be pruned.
    void listSettled();
    // The availability pass waiting on a scan has been started.
    void scanPublishingFinished();
    // The accounts of a full refresh are listed; every filter is cleared
    // before the scan of everything starts.
    void fullRefreshStarting();

private:
    struct ScanRestorePoint;
    struct RestoredCache;
    void setState(const MailScanState& state);
    void setScanTimingLog(const QString& text);
    void setSummary(const MailScanSummary& summary);
    void setCacheLoadedAt(const std::optional<QDateTime>& at);
    void setScanFailureIsYearRangeInfo(bool info);
    void setScanWasStopped(bool stopped);
    // One restore job more (+1) or less (-1) under way.
    void countRestore(int delta);
    void failWith(const QString& description, bool isYearRangeInfo);
    void publishScanProgress(QList<MailMessageRecord> list, const MailScanSummary& summary, const QString& timingLog,
                             const QString& progress, ArchivedJoin::ListMatch match);
    void finishScan(QList<MailMessageRecord> list, ArchivedJoin::ListMatch match, const MailScanSummary& summary,
                    int lastVisited, std::optional<int> maximumYear, const QString& failure, bool failureIsYearRangeInfo,
                    QSet<QString> localIDs);
    void failScan(const QString& description, const ScanRestorePoint& previous);
    void showHomeSnapshot(const MailHomeSnapshot& snapshot);
    void applyRestoredScanCache(RestoredCache restored, bool loadArchiveIndex);
    void failRestore(const QString& description);
    void storeRefreshedPreview(const QString& id, const QString& preview);
    // Reads and stores the preview of the message the list will select after
    // the scan's availability pass, while the pass runs: the scan's own local
    // ids are the pass's, so the list is known before the pass ends.
    void prefetchFirstPreview();
    // The list's filters and order, into a query of its rows (defined where
    // the list is filtered, the one place that instantiates it).
    template <typename Query>
    void copyListFilters(Query& query) const;
    struct PreviewPrefetch;
    void applyPreviewPrefetch(int generation, PreviewPrefetch fetched);
    void storePrefetchedPreview();
    // A new list: a prefetched preview no longer belongs to it.
    void dropPreviewPrefetch();
    static std::optional<QString> readPreview(const QStringList& files);
    // Writes the list with what is known of it as the scan cache, or only the
    // home snapshot when the file holds the list already.
    void saveScanCache();
    void writeScanCacheIfDue();
    void applyLoadedAccounts(QList<MailDataScanner::MailAccount> accounts);
    void scheduleVisibleMessagesRebuild();
    template <typename T, typename Signal>
    bool publishFilter(T& field, T value, Signal signal);
    void setVisibleMessages(VisibleMessages messages);
    void applyVisibleMessages(QList<qsizetype> positions);
    // The visible list shares the list: it lets go of it before a new list
    // or a record replaced in place.
    void dropVisibleMessages();
    void applyAvailability(int token, AvailabilityFigures figures);
    void releaseOnPoolIDs();
    // The year statistics (and, before the pass, the space usage) of a new list.
    void refreshListFigures();
    // The local and archived counts worked out again from the known ids.
    void refreshLocalCounts();
    void setLocalCounts(LocalCountTable table);
    void republishDeletionSafety();
    void updateDeletionSafetyCurrent();
    void writeReconciliationLines();
    void setStatsRevision(int revision);
    void setDeleteSafetyStatsReady(bool ready);
    void setYearStats(int token, QList<YearStat> stats);
    void setLocalFigures(QList<YearStat> years, QList<AccountYearStatGroup> accounts, Totals totals);
    QDateTime now() const;

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs{this};
    const Setup m_setup;

    bool m_needsFullDiskAccess = false;

    // ---- accounts
    QList<MailDataScanner::MailAccount> m_accounts;
    std::optional<QString> m_accountLoadFailureMessage;
    QSet<QString> m_selectedAccountPrefixes;

    // ---- the list
    QList<MailMessageRecord> m_messages;
    int m_messagesToken = 0;
    QHash<QString, qsizetype> m_positionByID;
    QHash<QString, int> m_messageYearByID;
    QSet<QString> m_locallyAvailableIDs;
    int m_availabilityToken = -1;
    std::optional<int> m_availabilityTokenInFlight;
    bool m_messagesAreCacheable = false;
    // The messages token whose list and local ids "last-scan-cache.json"
    // holds; the availability pass that writes the file sets it.
    std::shared_ptr<std::atomic<int>> m_scanCacheFileToken = std::make_shared<std::atomic<int>>(-1);
    // The list token the running availability pass was started for.
    int m_availabilityPassToken = -1;
    // The ids of the scan's list whose files the scan found while it ran,
    // under the list's token: the pass that follows takes them instead of
    // testing every file again.
    std::optional<std::pair<int, QSet<QString>>> m_scanTestedLocalIDs;
    bool m_scanPublishing = false;
    bool m_availabilityForcePending = false;
    // What the last availability pass worked out from the list, its local ids
    // and the accounts alone: a pass over the same list (a new set of archived
    // messages, a new size limit) takes them over instead of counting again.
    int m_listFiguresToken = -1;
    QList<MailDataScanner::MailAccount> m_listFiguresAccounts;
    QList<AccountYearStatGroup> m_listMailAccountYearStats;
    QList<SpaceAccountUsage> m_listSpaceUsage;

    // ---- previews
    QSet<QString> m_refreshingPreviewIDs;
    // The preview of the message the list will select once a scan's
    // availability pass is in, read beside the pass (prefetchFirstPreview):
    // until it is in, and when it found none.
    struct PreviewPrefetch {
        QString id; // empty until the read has picked its message
        std::optional<std::optional<QString>> text; // once read: the preview, or none found
        bool awaited = false; // a request for it waits in m_refreshingPreviewIDs
    };
    std::optional<PreviewPrefetch> m_previewPrefetch;
    int m_previewPrefetchGeneration = 0;
    // Previews stored one after another share one cache write.
    bool m_scanCacheSaveRunning = false;
    bool m_scanCacheWritePending = false;

    // ---- inputs
    QSet<QString> m_archivedMessageIDs;
    qint64 m_minimumSize = 0;
    std::optional<int> m_maximumYear;
    QSet<QString> m_filterAccountPrefixes;
    QSet<int> m_filterYears;
    QSet<int> m_archiveFilterYears;
    LibrarySource m_librarySource;

    // ---- the visible list (the filter years and accounts above are its filters too)
    VisibleMessages m_visibleMessages;
    std::optional<QString> m_selectedMessageID;
    QString m_searchText;
    int m_minimumAttachmentCount = 0;
    int m_yearCutoff = 0;
    bool m_onlyBeforeCutoff = false;
    MailSortMode m_sortMode = MailSortMode::newest;
    bool m_sortAscending = false;
    MigratedFilter m_migratedFilter = MigratedFilter::all;
    bool m_isApplyingHomeScope = false;
    bool m_visibleRebuildScheduled = false;

    // ---- published
    QList<YearStat> m_yearStats;
    int m_yearStatsToken = -1;
    QList<YearStat> m_localYearStats;
    QList<AccountYearStatGroup> m_accountYearStats;
    QList<AccountYearStatGroup> m_unbackedAccountYearStats;
    QList<AccountYearStatGroup> m_mailAccountYearStats;
    Totals m_localMessageSummary;
    Totals m_mailMessageSummary;
    QList<SpaceAccountUsage> m_spaceUsage;
    int m_statsRevision = 0;
    bool m_deleteSafetyStatsReady = false;
    bool m_deletionSafetyCurrent = false;
    QHash<int, qint64> m_indexedYearCounts;
    QHash<QString, QHash<int, qint64>> m_indexedYearCountsByAccount;
    QHash<QString, QHash<int, qint64>> m_undownloadedYearCountsByAccount;
    LocalCountTable m_localCounts;
    // Goes up whenever the local ids or the archived messages change: a
    // table worked out from older ones is not published.
    int m_localCountsRevision = 0;
    DeletionSafety m_deletionSafety;
    DeletionSafety m_archiveDeletionSafety;
    MailScanState m_state;
    QString m_scanTimingLog;
    MailScanSummary m_summary = MailScanSummary::empty();
    std::optional<QDateTime> m_cacheLoadedAt;
    bool m_scanFailureIsYearRangeInfo = false;
    bool m_scanWasStopped = false;
    int m_restoresInFlight = 0;
    // A full refresh whose accounts come back under another number was
    // stopped or replaced meanwhile.
    quint64 m_fullRefreshGeneration = 0;

    StateJobs::JobSlot m_scanTask;
    StateJobs::JobSlot m_availabilityTask;
    StateJobs::JobSlot m_listFiguresTask;
    StateJobs::JobSlot m_localCountsTask;
    StateJobs::JobSlot m_visibleMessagesRebuildTask;
};
