#pragma once

#include "platform/PreferenceKeys.h"
#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "records/CorvaneConfigBackup.h"
#include "state/ArchiveAccountScope.h"
#include "state/ArchiveCandidates.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveRuns.h"
#include "state/CrossStoreOperations.h"
#include "state/presence/OriginalPresence.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/overview/OverviewStore.h"
#include "state/library/LibraryStore.h"
#include "state/presence/PresenceStore.h"
#include "state/scan/ScanStore.h"
#include "state/runs/RunsStore.h"
#include "state/destinations/ConfigurationBackups.h"
#include "state/StateJobs.h"
#include "state/StateStores.h"
#include "state/VisibleMessages.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CandidateTreeStore;
class MailSearchIndex;

namespace Platform {
class Preferences;
}

namespace MailDataScanner {
class ScanStream;
struct ScanParameters;
}

// What the state object takes from its surroundings, so tests and the bench can
// run it on a home, an application folder, preferences and a clock of their own.
struct CorvaneEnvironment {
    // The logged-in user's real home; the mail store is home + "Library/Mail".
    QString homeDirectory;
    // The Application Support folder that holds the application folder
    // "Tarnwick". The cache stores resolve it through the platform layer, so a
    // non-empty value here is installed there when the state object is made.
    QString applicationSupportDirectory;
    // Null: the application's preferences (Platform::preferences()).
    Platform::Preferences* preferences = nullptr;
    // Now, in UTC. Empty: the system clock.
    std::function<QDateTime()> clock;
    // Seconds on a monotonic clock for the scan's once-a-second publishing
    // and the reader's batches. Empty: the steady clock.
    std::function<double()> scanClock;
    // How often the mounted volumes are read to notice drives coming and
    // going (Platform::VolumeWatcher); 0: not watched.
    int volumePollIntervalMs = 0;
    // Starts the mail store reader's scan. Empty: MailDataScanner::scanBatches.
    std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> scanner;

    // The real user's home and the platform's folders, preferences and clock.
    static CorvaneEnvironment system();
};

// The single application-state object: it owns the scan results, the archive
// library, the archive destination, the settings and every long-running job.
// Views observe its change signals and call its operations. It lives on the
// GUI thread and every member is used there only; jobs run on the
// application's pools with copies of what they need and hand their results
// back through StateJobs.
//
// Concerns that stand on their own are stores of their own (state/<concern>/),
// each owning its fields, its jobs and its change signals; this object owns
// them, wires them in its constructor and hands them out (stores()): a page
// is built with the stores it shows and calls them, and what spans stores
// goes through CrossStoreOperations. The scan side's members below still
// forward to the scan stores:
//   presence/PresenceStore            presence of archived originals in the mail client
//   scan/ScanStore                    owns and wires the scan side's stores:
//     scan/ScanRunStore               full-disk access, accounts, scanning (scan, cancel, full
//                                     refresh, state, summary), restore of the cached scan and
//                                     home snapshot, the scan cache written back
//     scan/ScanListStore              the scanned list, the visible list, its filters and selection
//     scan/ScanAvailabilityStore      local availability, message years, the index's counts
//     scan/ScanPreviewStore           previews
//     scan/ScanStatisticsStore        statistics
//     scan/DeletionSafetyStore        deletion safety
//   destinations/DestinationsStore    destination, roots, locations and their connection
//                                     states, drive watching, configuration backups
//   library/LibraryStore              the archive library: load, snapshot, search, delete,
//                                     forget, locate, body-text repair, account merge rules
//   join/ArchivedJoin                 which scanned messages the library archives
//   runs/RunsStore                    archive candidates, their count and tree, the
//                                     selection, capacity and the archiving runs
//   overview/OverviewStore            the archived overview's groups and figures
//   CrossStoreOperations              loading the library with its roots, configuration backups
//
// The rest of the implementation is split by concern:
//   CorvaneViewModel.cpp              construction, preferences, published setters and their rules
//   CorvaneViewModelMessageList.cpp   the visible list, its filters, orders and selection
//   CorvaneViewModelStatistics.cpp    statistics and local messages of a sender
//   CorvaneViewModelCandidates.cpp    what the runs store learns of the list
class CorvaneViewModel final : public QObject {
    Q_OBJECT

public:
    explicit CorvaneViewModel(CorvaneEnvironment environment = CorvaneEnvironment::system(),
                              QObject* parent = nullptr);
    ~CorvaneViewModel() override;

    // Preference keys.
    static constexpr const char* transferDestinationKey = PreferenceKeys::transferDestination;
    static constexpr const char* knownLocationsKey = PreferenceKeys::knownLocations;
    static constexpr const char* forgottenLocationsKey = PreferenceKeys::forgottenLocations;
    static constexpr const char* archiveAccountMergeRulesKey = PreferenceKeys::accountMergeRules;
    static constexpr const char* selectedAccountPrefixesKey = PreferenceKeys::selectedAccountPrefixes;
    // Account key of messages without an account.
    static constexpr const char* unclassifiedAccountKey = ScanListStore::unclassifiedAccountKey;

    const QString& mailRootURL() const { return m_mailRootURL; }
    const CorvaneEnvironment& environment() const { return m_environment; }
    // The preferences this state object was given (the application's unless
    // a test gave its own); views keep their own settings there too.
    Platform::Preferences& preferences() const;
    // Jobs whose final result has not been applied or dropped yet, the
    // stores' included (tests wait on it).
    int runningJobCount() const;

    // The stores, for views that show one concern.
    PresenceStore& presenceStore() const { return *m_presence; }
    DestinationsStore& destinationsStore() const { return *m_destinations; }
    ScanStore& scanStore() const { return *m_scan; }
    ScanRunStore& scanRunStore() const { return m_scan->run(); }
    ScanListStore& scanListStore() const { return m_scan->list(); }
    ScanAvailabilityStore& scanAvailabilityStore() const { return m_scan->availability(); }
    ScanPreviewStore& scanPreviewStore() const { return m_scan->previews(); }
    ScanStatisticsStore& scanStatisticsStore() const { return m_scan->statistics(); }
    DeletionSafetyStore& deletionSafetyStore() const { return m_scan->safety(); }
    LibraryStore& libraryStore() const { return *m_library; }
    // Which scanned messages the library archives.
    ArchivedJoin& archivedJoin() const { return *m_join; }
    RunsStore& runsStore() const { return *m_runs; }
    // The archived overview's groups and figures, worked out off the GUI thread.
    OverviewStore& overviewStore() const { return *m_overview; }
    // What a page asks for that more than one store takes part in.
    CrossStoreOperations& operations() const { return *m_operations; }
    // Every store and the operations object, for the window that builds the pages.
    StateStores stores() const;

    // =====================================================================
    // Published state: scan side (part 1), the scan store's. Each value
    // signals only a real change; messagesChanged goes out with every new
    // list.
    // =====================================================================
    const QList<MailMessageRecord>& messages() const { return m_scan->list().messages(); }
    const VisibleMessages& visibleMessages() const { return m_scan->list().visibleMessages(); }
    const std::optional<QString>& selectedMessageID() const { return m_scan->list().selectedMessageID(); }
    const QString& searchText() const { return m_scan->list().searchText(); }
    int minimumAttachmentCount() const { return m_scan->list().minimumAttachmentCount(); }
    int yearCutoff() const { return m_scan->list().yearCutoff(); }
    bool onlyBeforeCutoff() const { return m_scan->list().onlyBeforeCutoff(); }
    MailSortMode sortMode() const { return m_scan->list().sortMode(); }
    bool sortAscending() const { return m_scan->list().sortAscending(); }
    const QSet<int>& filterYears() const { return m_scan->list().filterYears(); }
    const QSet<QString>& filterAccountPrefixes() const { return m_scan->list().filterAccountPrefixes(); }
    MigratedFilter migratedFilter() const { return m_scan->list().migratedFilter(); }
    const MailScanState& state() const { return m_scan->run().state(); }
    const QString& scanTimingLog() const { return m_scan->run().scanTimingLog(); }
    const MailScanSummary& summary() const { return m_scan->run().summary(); }
    const std::optional<QDateTime>& cacheLoadedAt() const { return m_scan->run().cacheLoadedAt(); }
    const QList<MailDataScanner::MailAccount>& availableAccounts() const { return m_scan->run().availableAccounts(); }
    const std::optional<QString>& accountLoadFailureMessage() const
    {
        return m_scan->run().accountLoadFailureMessage();
    }
    bool scanFailureIsYearRangeInfo() const { return m_scan->run().scanFailureIsYearRangeInfo(); }
    // The user stopped the last scan; a new scan clears it.
    bool scanWasStopped() const { return m_scan->run().scanWasStopped(); }
    // The caches of the last scan are being read back.
    bool restoringScan() const { return m_scan->run().restoringScan(); }
    // The archiving side's figures do not follow the list yet: its local
    // availability and statistics, the candidates and their tree, or their
    // count are still being worked out.
    bool archiveFiguresPending() const;
    // From a run's result until the library read back after it is worked
    // into the candidates and their count: the archiving figures shown would
    // be those from before the run. Announced with archiveFiguresPendingChanged.
    bool archiveRunFiguresPending() const { return m_runFiguresPending; }
    const QSet<QString>& selectedAccountPrefixes() const { return m_scan->run().selectedAccountPrefixes(); }
    const QHash<int, qint64>& indexedYearCounts() const { return m_scan->availability().indexedYearCounts(); }
    const QHash<QString, QHash<int, qint64>>& indexedYearCountsByAccount() const
    {
        return m_scan->availability().indexedYearCountsByAccount();
    }
    const QHash<QString, QHash<int, qint64>>& undownloadedYearCountsByAccount() const
    {
        return m_scan->availability().undownloadedYearCountsByAccount();
    }
    int statsRevision() const { return m_scan->statistics().statsRevision(); }
    bool deleteSafetyStatsReady() const { return m_scan->safety().deleteSafetyStatsReady(); }
    // The deletion-safety counts belong to the list, local files and archived messages of now.
    bool deletionSafetyCurrent() const { return m_scan->safety().deletionSafetyCurrent(); }
    bool needsFullDiskAccess() const { return m_scan->run().needsFullDiskAccess(); }

    // Written by views (each runs its change rule). The visible list's
    // filters, orders and selection are the scan store's and signal only a
    // real change.
    void setSelectedMessageID(const std::optional<QString>& id);
    void setSearchText(const QString& text) { m_scan->list().setSearchText(text); }
    void setMinimumAttachmentCount(int count) { m_scan->list().setMinimumAttachmentCount(count); }
    void setYearCutoff(int year) { m_scan->list().setYearCutoff(year); }
    void setOnlyBeforeCutoff(bool on) { m_scan->list().setOnlyBeforeCutoff(on); }
    void setSortMode(MailSortMode mode) { m_scan->list().setSortMode(mode); }
    void setSortAscending(bool ascending) { m_scan->list().setSortAscending(ascending); }
    void setFilterYears(const QSet<int>& years) { m_scan->list().setFilterYears(years); }
    void setFilterAccountPrefixes(const QSet<QString>& prefixes);
    void setArchiveFilterYears(const QSet<int>& years);
    void setMigratedFilter(MigratedFilter filter) { m_scan->list().setMigratedFilter(filter); }
    void setSelectedAccountPrefixes(const QSet<QString>& prefixes)
    {
        m_scan->run().setSelectedAccountPrefixes(prefixes);
    }
    // Written by the scan and the restore; public so tests can seed a list.
    void setMessages(const QList<MailMessageRecord>& messages);

    // =====================================================================
    // Operations: scan side (part 1)
    // =====================================================================
    // Full-disk access
    void refreshFullDiskAccessState() { m_scan->run().refreshFullDiskAccess(); }
    // False only when the mail folder exists and cannot be listed, or its index exists and cannot be read.
    static bool canReadMailData(const QString& mailRootPath) { return ScanRunStore::canReadMailData(mailRootPath); }
    // The newest "V<n>" folder under the mail folder, else mail folder + "/V10".
    static QString latestMailVersionDirectoryURL(const QString& rootPath)
    {
        return ScanRunStore::latestMailVersionDirectoryURL(rootPath);
    }
    // The Linux stand-in answers without opening anything; false when nothing was opened.
    bool openFullDiskAccessSettings() { return ScanRunStore::openFullDiskAccessSettings(); }
    bool canOpenPrivacySettings() const { return ScanRunStore::canOpenPrivacySettings(); }

    // Accounts
    void loadAccounts(bool forceRefresh) { m_scan->run().loadAccounts(forceRefresh); }
    bool loadCachedAccounts() { return m_scan->run().loadCachedAccounts(); }
    void refreshAccountsFromMail() { m_scan->run().refreshAccountsFromMail(); }
    // Trimmed, lower-cased addresses with an at sign, each once, in order.
    static QStringList normalizedArchiveEmailAddresses(const QStringList& addresses);
    // The address in the last angle brackets, else the whole text when it holds an at sign.
    static QString extractEmailAddress(const QString& text);

    // Scanning
    void scan() { m_scan->run().scan(); }
    void cancelScan() { m_scan->run().cancelScan(); }
    void refreshAllMailData() { m_scan->run().refreshAllMailData(); }
    void loadCachedScanIfNeeded(bool loadArchiveIndex) { m_scan->run().loadCachedScanIfNeeded(loadArchiveIndex); }

    // De-duplication (static rules, shared with the bench and tests)
    static QString duplicateKey(const MailMessageRecord& record) { return ScanRunStore::duplicateKey(record); }
    static bool isBetterDuplicate(const MailMessageRecord& candidate, const MailMessageRecord& existing)
    {
        return ScanRunStore::isBetterDuplicate(candidate, existing);
    }
    static QStringList mergedMessageFileURLs(const MailMessageRecord& a, const MailMessageRecord& b)
    {
        return ScanRunStore::mergedMessageFileURLs(a, b);
    }
    static void mergeDeduplicatedRecords(const QList<MailMessageRecord>& batch,
                                         QHash<QString, qsizetype>& positionByKey, QList<MailMessageRecord>& merged)
    {
        ScanRunStore::mergeDeduplicatedRecords(batch, positionByKey, merged);
    }
    static QList<MailMessageRecord> deduplicatedRecords(const QList<MailMessageRecord>& records)
    {
        return ScanRunStore::deduplicatedRecords(records);
    }
    static QList<MailMessageRecord> countableMessages(const QList<MailMessageRecord>& records)
    {
        return ScanRunStore::countableMessages(records);
    }
    static QHash<QString, int> computeMessageYears(const QList<MailMessageRecord>& records)
    {
        return ScanRunStore::computeMessageYears(records);
    }
    static MailScanSummary makeSummary(const QList<MailMessageRecord>& records, int scannedCount)
    {
        return ScanRunStore::makeSummary(records, scannedCount);
    }

    // The message list
    std::optional<MailMessageRecord> selectedMessage() const { return m_scan->list().selectedMessage(); }
    bool hasScanDisplayData() const;
    void applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years);
    bool messageMatchesActiveAccountFilter(const MailMessageRecord& record) const
    {
        return m_scan->list().messageMatchesAccountFilter(record);
    }
    static bool compareByDate(const MailMessageRecord& a, const MailMessageRecord& b, bool ascending);
    // The loaded library's entry of the message's archived copy, by its stable
    // key; nothing is read from disk.
    std::optional<ArchivedEntry> archivedEntry(const MailMessageRecord& record) const;
    // Opens the message's file with its default application when it is a
    // regular ".emlx"/".eml" file inside the mail folder; false when refused
    // or the desktop could not be asked.
    bool openOriginalMessage(const MailMessageRecord& record) const;

    // Local availability and deletion safety, as the scan store published
    // them when their inputs changed; reading starts nothing.
    using DeletionSafety = DeletionSafetyStore::DeletionSafety;
    DeletionSafety deletionSafety() const { return m_scan->safety().deletionSafety(); }
    DeletionSafety archiveDeletionSafety() const { return m_scan->safety().archiveDeletionSafety(); }
    // Over the messages of the account filter in `years` (empty: every year).
    DeletionSafety deletionSafety(const QSet<int>& years) const { return m_scan->safety().deletionSafety(years); }
    void refreshIndexedYearCounts() { m_scan->availability().refreshIndexedYearCounts(); }
    QSet<QString> localMessageIDs(const QString& accountPrefix, const QString& senderKey);
    bool isLocallyAvailable(const QString& messageID) const
    {
        return m_scan->availability().locallyAvailableIDs().contains(messageID);
    }

    // Previews
    // Not while a scan runs: its list is replaced at the end.
    void refreshPreviewIfNeeded(const std::optional<QString>& messageID)
    {
        if (messageID)
            m_scan->previews().refreshPreviewIfNeeded(*messageID);
    }

    // Statistics, as the scan store published them when the list, its files
    // or the library changed; reading starts nothing.
    using MessageTotals = ScanStatisticsStore::Totals;
    QList<YearStat> yearStats() const { return m_scan->statistics().yearStats(); }
    QList<YearStat> localYearStats() const { return m_scan->statistics().localYearStats(); }
    QList<AccountYearStatGroup> accountYearStats() const { return m_scan->statistics().accountYearStats(); }
    QList<AccountYearStatGroup> unbackedAccountYearStats() const
    {
        return m_scan->statistics().unbackedAccountYearStats();
    }
    QList<AccountYearStatGroup> mailAccountYearStats() const { return m_scan->statistics().mailAccountYearStats(); }
    MessageTotals localMessageSummary() const { return m_scan->statistics().localMessageSummary(); }
    MessageTotals mailMessageSummary() const { return m_scan->statistics().mailMessageSummary(); }
    QList<SpaceAccountUsage> spaceUsage() const { return m_scan->statistics().spaceUsage(); }
    qint64 spaceUsageLocalTotalBytes() const;
    static QList<YearStat> computeYearStats(const QList<MailMessageRecord>& records);
    static QList<AccountYearStatGroup> computeAccountYearStats(const QList<MailMessageRecord>& records,
                                                               const QList<MailDataScanner::MailAccount>& accounts);

    // Forwarders to the archive's location keys.
    static std::pair<QString, QString> spaceSenderParts(const QString& sender);
    static QList<SpaceAccountUsage> computeSpaceUsage(const QList<MailMessageRecord>& records,
                                                      const std::optional<QSet<QString>>& locallyAvailableIDs,
                                                      const QList<MailDataScanner::MailAccount>& accounts);
    static QString canonicalPath(const QString& path);
    static QString stableHash(const QString& text);

signals:
    // Scan side.
    void messagesChanged();
    void visibleMessagesChanged();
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
    void stateChanged();
    void scanTimingLogChanged();
    void summaryChanged();
    void cacheLoadedAtChanged();
    void availableAccountsChanged();
    void accountLoadFailureMessageChanged();
    void scanFailureIsYearRangeInfoChanged();
    void scanWasStoppedChanged();
    void restoringScanChanged();
    void archiveFiguresPendingChanged();
    void selectedAccountPrefixesChanged();
    void indexedYearCountsChanged();
    void indexedYearCountsByAccountChanged();
    void undownloadedYearCountsByAccountChanged();
    void statsRevisionChanged();
    void deleteSafetyStatsReadyChanged();
    void needsFullDiskAccessChanged();

private:
    QDateTime now() const;

    // ---- the stores (CorvaneViewModel.cpp)
    // Makes the stores and connects what one learns from another.
    void wireStores();
    // Feeds the overview store what it is worked out from (CorvaneViewModelOverview.cpp).
    void wireOverview();
    // A store's change signal re-sent as this object's own.
    template <typename Store, typename StoreSignal, typename OwnSignal>
    void forward(Store* store, StoreSignal storeSignal, OwnSignal ownSignal);

    // ---- scanning (the scan store's)
    // A full refresh's accounts are listed: every filter and limit is
    // cleared before everything is scanned (CorvaneViewModelMessageList.cpp).
    void prepareFullMailDataRefresh();

    // ---- the message list (CorvaneViewModelMessageList.cpp; the list is the scan store's)
    void rebuildVisibleMessages() { m_scan->list().rebuildVisibleMessages(); }
    void pruneFilterYears();
    // Each id's position in the list (of records sharing an id, the last).
    static QHash<QString, qsizetype> messagePositions(const QList<MailMessageRecord>& messages);

    // ---- archive side (part 2)
    // What depends on which messages are archived, worked out again after
    // the library published (new or not).
    void archivedBaseIDsPublished();
    // Tells views when archiveFiguresPending() changed.
    void noteFiguresPending();
    // Hands the runs store the list and its availability as they are now
    // (CorvaneViewModelCandidates.cpp).
    void feedRunsList();

    // =====================================================================
    // Stored state. Declared in the order the jobs and rules use them; the
    // job host comes first so that it is torn down after every slot.
    // =====================================================================
    CorvaneEnvironment m_environment;
    StateJobs::JobHost m_jobs{this};
    QString m_mailRootURL;

    // ---- the stores, each owning its fields, jobs and change signals
    std::unique_ptr<PresenceStore> m_presence;
    std::unique_ptr<DestinationsStore> m_destinations;
    std::unique_ptr<ScanStore> m_scan;
    // The join outlives the library store, whose jobs report to it.
    std::unique_ptr<ArchivedJoin> m_join;
    std::unique_ptr<LibraryStore> m_library;
    std::unique_ptr<RunsStore> m_runs;
    std::unique_ptr<OverviewStore> m_overview;
    std::unique_ptr<CrossStoreOperations> m_operations;

    // ---- scan side
    // A filter year prune waits for the year statistics of the list shown.
    bool m_filterYearPrunePending = false;
    // archiveFiguresPending() as views last heard it.
    bool m_figuresPendingShown = false;
    // A run's result waits for the library to be read back.
    bool m_runLibraryDue = false;
    // archiveRunFiguresPending().
    bool m_runFiguresPending = false;
};
