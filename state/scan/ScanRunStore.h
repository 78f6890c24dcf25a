#pragma once

#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/StateJobs.h"
#include "state/ScannedList.h"
#include "state/join/ArchivedJoin.h"
#include "state/scan/ScanSideValues.h"

#include <QLocale>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform {
class Preferences;
}
namespace MailDataScanner {
class ScanStream;
struct IndexDateRows;
struct ScanParameters;
} // namespace MailDataScanner

// A scan from start to end: whether the mail folder can be read, the mail
// accounts and those chosen for the scan, the scan itself (its state,
// progress and summary), the last scan shown at launch without scanning again
// (the home snapshot, then the scan cache), and the scan cache written back.
// Each list the scan or the restore makes goes out by listMade, which
// ScanStore hands to the list store; what else the rest of the scan side is
// to do (clear, put back, read previews, count the index) goes out by this
// store's signals too, and what it reads of the rest comes in by its inputs.
// Each value signals only a real change. GUI thread only.
//
//   ScanRunStore.cpp           the scan cache written back, the scan's published values
//   ScanRunAccess.cpp          full-disk access, why a scan found nothing
//   ScanRunAccounts.cpp        the accounts and the accounts chosen for the scan
//   ScanRunDedup.cpp           de-duplication, countable messages, message years
//   ScanRunScanning.cpp        scan, cancel, full refresh
//   ScanRunRestore.cpp         home snapshot, then scan cache
class ScanRunStore final : public QObject {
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
    explicit ScanRunStore(Setup setup, QObject* parent = nullptr);
    ~ScanRunStore() override;
    int runningJobCount() const { return m_jobs.runningCount(); }
    QDateTime now() const;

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
    // What the text asks the user to do once the store is mended: scan again,
    // where a scan found nothing, or try again where the accounts could not
    // be listed: no scan starts without them, and each page offers its own
    // way to list them again ("重新检查", "重新扫描").
    enum class AskAgain { rescan, retry };
    static EmptyScanDiagnosis emptyScanFailureMessage(const QString& mailRootPath, std::optional<int> maximumYear,
                                                      AskAgain again = AskAgain::rescan);
    static QString missingMailFolderMessage(const QString& mailRootPath);

    // ---- accounts
    const QList<MailDataScanner::MailAccount>& availableAccounts() const { return m_accounts; }
    // Why no account could be listed (none: they were).
    const std::optional<QString>& accountLoadFailureMessage() const { return m_accountLoadFailureMessage; }
    // Whether only a new start of the program can list them, the failure
    // being what it read when it started: no way to check again is offered.
    bool accountLoadFailureNeedsNewStart() const { return m_accountLoadFailureNeedsNewStart; }
    // Said while the accounts and the list shown come from a reading of the
    // mail index that took only its main file (a copy taken while the mail
    // client wrote, and no private copy could be made): what the mail client
    // wrote last may be missing from them. Set by every account query and
    // every scan that reads the index; empty once one reads it whole. A start
    // says it again when the cached accounts or the list read back were read
    // in part; what was read whole clears nothing the other says.
    const QString& indexReadInPartNote() const { return m_indexReadInPartNote; }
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
    void setAccountLoadFailureMessage(std::optional<QString> text, bool needsNewStart = false);
    // Notes (by account UUID) on accounts that look like copies of another; written to the account cache.
    void applyDuplicationNotes(const QHash<QString, QString>& notes);
    // The accounts of the store, each with the folder list of its UUID, and
    // why there are none: an index that could not be read (held locked by
    // the mail client, damaged), else the diagnosis of an empty store.
    struct AccountQuery {
        QList<MailDataScanner::MailAccount> accounts;
        // Why no account is listed, as said beside "重新检查"; and as a scan
        // that stopped on it says it (empty: the same).
        QString failure;
        QString scanFailure;
        // Only a new start can mend the failure: checking again cannot help.
        bool failureNeedsNewStart = false;
        // The index could not be read: the accounts shown and cached stay as
        // they were, since no account list came out of it.
        bool indexUnreadable = false;
        // Only the index's main file was read (indexReadInPartNote()); empty: all of it.
        QString indexReadInPartNote;
    };
    static Tasks::Stoppable<AccountQuery> queryAccountsWithFolders(const QString& root, const Tasks::Control& control);
    // `indexReadInPart`: the accounts come from the index's main file alone;
    // the next start says so again from the cache.
    static void saveAccountCache(const QList<MailDataScanner::MailAccount>& accounts, const QString& root,
                                 bool indexReadInPart);

    // ---- de-duplication: one record per message (static rules, shared with the bench and tests)
    static QString duplicateKey(const MailMessageRecord& record);
    // The same in `locale` (the default locale, made once for many keys).
    static QString duplicateKey(const MailMessageRecord& record, const QLocale& locale);
    static bool isBetterDuplicate(const MailMessageRecord& candidate, const MailMessageRecord& existing);
    static QStringList mergedMessageFileURLs(const MailMessageRecord& a, const MailMessageRecord& b);
    // Where each duplicate key's record is in a merged list. The keys are not
    // kept: a key's hash leads to a position, and the record there is asked
    // for its key to confirm it (a second key of the same hash is kept whole).
    // A scan has a key for every message, each longer than the record's
    // subject, sender and recipients together.
    class DuplicatePositions {
    public:
        using Hash = size_t (*)(const QString& key);
        // `hash` only for tests, which make keys collide.
        explicit DuplicatePositions(Hash hash = nullptr);
        void reserve(qsizetype count);
        bool isEmpty() const { return m_count == 0; }
        // The position in `merged` of the record with this key, or -1.
        qsizetype find(const QString& key, const QList<MailMessageRecord>& merged) const;
        // For a key find() did not find.
        void insert(const QString& key, qsizetype position);
        // The same with the key's hashOf() worked out once for both.
        size_t hashOf(const QString& key) const;
        qsizetype find(const QString& key, size_t hash, const QList<MailMessageRecord>& merged) const;
        void insert(const QString& key, size_t hash, qsizetype position);

    private:
        // One slot per hash kept, found by probing from the hash on: each
        // message of a scan looks its key up once, and an open table reads
        // one place of memory where a node table reads two.
        struct Slot {
            size_t hash = 0;
            qsizetype position = -1; // -1: empty
        };
        // The slot holding `hash`, or the empty one where it would go.
        size_t slotOf(size_t hash) const;
        void grow(size_t slotCount);
        std::vector<Slot> m_slots;
        size_t m_count = 0;
        QHash<QString, qsizetype> m_sharingAHash;
        Hash m_hash = nullptr;
    };
    // Merges the batch into `merged` (first sight order), each duplicate key
    // at its position in `positions`; the positions of earlier records it
    // replaced go to `replaced` when given.
    static void mergeDeduplicatedRecords(const QList<MailMessageRecord>& batch, DuplicatePositions& positions,
                                         QList<MailMessageRecord>& merged, std::vector<qsizetype>* replaced = nullptr);
    // The same, moving the batch's records in instead of copying them; the
    // position each of the batch's records landed at (a new one or the one it
    // was merged into) goes to `landed`, in the batch's order.
    static void mergeDeduplicatedRecords(QList<MailMessageRecord>&& batch, DuplicatePositions& positions,
                                         QList<MailMessageRecord>& merged, std::vector<qsizetype>& landed);
    static QList<MailMessageRecord> deduplicatedRecords(const QList<MailMessageRecord>& records);
    static QList<MailMessageRecord> countableMessages(const QList<MailMessageRecord>& records);
    static QHash<QString, int> computeMessageYears(const QList<MailMessageRecord>& records);

    // ---- scanning
    const MailScanState& state() const { return m_state; }
    // Of the list shown; the scan cache and the home snapshot are written with it.
    const MailScanSummary& summary() const { return m_summary; }
    // When the list shown was scanned: when its scan finished (for a list
    // read back from an older version's cache, when the cache was written).
    const std::optional<QDateTime>& cacheLoadedAt() const { return m_cacheLoadedAt; }
    // The failure shown only says the chosen years hold no mail.
    bool scanFailureIsYearRangeInfo() const { return m_scanFailureIsYearRangeInfo; }
    // The last scan was stopped by the user before it ended: the list shown
    // is what it had read by then (or, restored afterwards, the cached one).
    // A new scan or full refresh clears it.
    bool scanWasStopped() const { return m_scanWasStopped; }
    // The list shown was read back from the last scan, and what a scan of
    // the accounts it read reads of the index has changed since that scan
    // began: messages of theirs arrived, went or moved, or a mailbox of
    // theirs was renamed. A new scan clears it; a list without the index's
    // stamp (a folder walk, an older cache) never sets it.
    bool storeChangedSinceScan() const { return m_storeChangedSinceScan; }
    // The result of the last scan is not in the scan cache: writing it
    // failed (a full disk), now or before this start. `reason` is the
    // failure's sentence (empty where not even that was kept); `listShown`
    // says the list shown is that scan's (this session's), not an older one
    // read back or none. Cleared once a write succeeds or a scan starts.
    struct ScanResultNotSaved {
        QString reason;
        bool listShown = false;
        bool operator==(const ScanResultNotSaved&) const = default;
    };
    const std::optional<ScanResultNotSaved>& scanResultNotSaved() const { return m_scanResultNotSaved; }
    // Why this start shows no last scan although one was kept: its cache was
    // refused (cut short, grown or rewritten while it was read, damaged,
    // unreadable; the state has failed with the same reason) or is of another
    // version (the state is idle). Nothing of the home snapshot shown before
    // stays then. Cleared when a scan starts.
    const std::optional<QString>& lastScanUnread() const { return m_lastScanUnread; }
    // Per year, how many of the index's messages a scan of the scanned
    // accounts lists (in every mailbox it reads, with a whole file on this
    // machine) that the list read back from the last scan does not hold,
    // beyond those it did not hold right after that scan: the mail client
    // downloaded (or received) them since, and a new scan adds them. Messages
    // of the list deleted since take nothing off. Empty where none, or
    // nothing can be told (a new scan clears it).
    const QHash<int, qint64>& localMailSinceScan() const { return m_localMailSinceScan; }
    // The mail index's counts came in (after a scan, or after a restore):
    // what a scan lists that the list does not hold. Right after a scan they
    // are kept with its summary (the scan cache waits for them); after a
    // restore they are compared with those kept. Counts read for other
    // accounts than the list's scan read, or against another list, are no
    // measure of it and are left alone.
    void takeUnlistedLocalMail(const UnlistedLocalMail& unlisted);
    // Scans the chosen accounts (to the cutoff year when only older mail is
    // asked for) on the user pool: the list is published at most once a
    // second while the scan runs; a scan that fails before publishing a list
    // of its own puts the previous list back.
    void scan();
    void cancelScan();
    // Lists the accounts again, then scans every account over every year
    // (the rest of the state clears its filters on fullRefreshStarting).
    void refreshAllMailData();
    // The summary of a list of which `scannedCount` messages were read.
    static MailScanSummary makeSummary(const QList<MailMessageRecord>& records, int scannedCount);
    // A new list for the whole state (with the archived messages of the
    // list when they were worked out where it was made): it goes out by
    // listMade, as a list read back from the scan cache does.
    void publishList(QList<MailMessageRecord> messages, std::optional<ArchivedJoin::ListMatch> match);

    // ---- restore: the last scan shown at launch without scanning again
    // The home snapshot first (its figures at once), then the scan cache
    // with its list; unless a list is shown or a scan runs. A file that is
    // there and cannot be read is shown as the failure and left in place.
    // The caches are read once a start, whatever a restore found.
    void loadCachedScanIfNeeded(bool loadArchiveIndex);
    // Nothing is listed and no scan runs: what was read back may be shown.
    bool canApplyRestoredScan() const;
    // A restore is reading the caches: the figures and the list that come
    // with it are not all in place yet.
    bool restoringScan() const { return m_restoresInFlight > 0; }
    // The library the scan and the restore match their list against, as the
    // join holds it now, and whether a match was made against that one.
    struct LibrarySource {
        std::function<SharedLibrary()> library;
        std::function<bool(const ArchivedJoin::ListMatch&)> isCurrent;
    };
    void setLibrarySource(LibrarySource source) { m_librarySource = std::move(source); }

    // ---- the scan cache written back
    // Writes the list with what is known of it as the scan cache, or only the
    // home snapshot when the file holds the list already; once nothing that
    // changes the list or its figures is under way.
    void saveScanCache();
    // Previews were stored: the write is due once their reads are in.
    void noteScanCacheWriteDue() { m_scanCacheWritePending = true; }
    void writeScanCacheIfDue();
    // The file holds the list of `listVersion` with its local ids (and no preview read since).
    void noteScanCacheFileHolds(quint64 listVersion);
    // The list may stand as the scan cache (a full finished scan, or the cache itself).
    bool messagesAreCacheable() const { return m_messagesAreCacheable; }
    void setMessagesAreCacheable(bool cacheable) { m_messagesAreCacheable = cacheable; }

    // ---- inputs from the rest of the scan side
    // The list as the list store published it.
    void followList(const ScannedListHandOff& handOff) { m_list = handOff.list; }
    // The last year a scan reads when only older mail is asked for (none: every year).
    void setScanYearLimit(std::optional<int> year) { m_scanYearLimit = year; }
    // What the archiving side counts as a local candidate: the restore counts its figures so.
    void setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear)
    {
        m_minimumSize = minimumSize;
        m_maximumYear = maximumYear;
    }
    // What the scan cache is written from, read as a write is due.
    struct ScanCacheContent {
        QHash<QString, QString> previews;
        int previewsStored = 0;
        // With what an availability pass worked out for the list, when it has.
        std::optional<QSet<QString>> localIDs;
        std::optional<QList<YearStat>> localYearStats;
        std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
    };
    struct ScanCacheSource {
        // Something that changes the list's figures or previews is under way:
        // its end asks again (an availability pass, a rebuild of the visible
        // list, preview reads).
        std::function<bool()> workUnderWay;
        std::function<ScanCacheContent()> content;
    };
    void setScanCacheSource(ScanCacheSource source) { m_scanCacheSource = std::move(source); }

signals:
    void needsFullDiskAccessChanged();
    void availableAccountsChanged();
    void accountLoadFailureMessageChanged();
    void accountLoadFailureNeedsNewStartChanged();
    void indexReadInPartNoteChanged();
    void selectedAccountPrefixesChanged();
    void stateChanged();
    void summaryChanged();
    void cacheLoadedAtChanged();
    void scanFailureIsYearRangeInfoChanged();
    void scanWasStoppedChanged();
    void storeChangedSinceScanChanged();
    void scanResultNotSavedChanged();
    void lastScanUnreadChanged();
    void localMailSinceScanChanged();
    void restoringScanChanged();
    // The scan cache was written back (after an availability pass or previews).
    void previewCacheSaved();
    // A new list, scanned or read back, for the list store: whoever works
    // from the list hears of it from there (ScanListStore::messagesChanged).
    void listMade(const ScannedListHandOff& handOff);
    // The restored list's availability is under way; the library may load now.
    void restoredListShown(bool loadArchiveIndex);
    // The home snapshot is shown: its figures and local candidate count are
    // for whoever shows them.
    void homeSnapshotShown(const MailHomeSnapshot& snapshot);
    // No list followed the home snapshot (no cache, or one not read): its
    // figures and local candidate count are no longer shown.
    void homeSnapshotWithdrawn();
    // A scan begins: the lists it publishes while it runs start no availability pass.
    void scanPublishingBegins();
    // The scan's publishing ended (finished, failed or stopped): the pass due runs now.
    void scanPublishingEnds();
    // A scan has started over an empty list: the index's counts and the
    // selection of the list before go.
    void scanStarted();
    // A failed scan put the list from before it back: its counts and visible list with it.
    void listPutBack();
    // The scan no longer runs: the selected message may read its preview now
    // (else, when `prefetchFirst`, the one the list will select).
    void previewsDue(bool prefetchFirst);
    // The mail index's counts are due, from the dated rows a scan read (or
    // none), with what a scan of `scannedAccounts` lists when given.
    void indexedYearCountsDue(std::shared_ptr<const MailDataScanner::IndexDateRows> rows,
                              std::optional<QStringList> scannedAccounts);
    // A finished scan's or a restore's list stands: its filter years may be pruned.
    void listSettled();
    // The accounts of a full refresh are listed; every filter is cleared
    // before the scan of everything starts.
    void fullRefreshStarting();

private:
    struct ScanRestorePoint;
    struct RestoredCache;
    void setState(const MailScanState& state);
    void setSummary(const MailScanSummary& summary);
    void setCacheLoadedAt(const std::optional<QDateTime>& at);
    void setScanFailureIsYearRangeInfo(bool info);
    void setScanWasStopped(bool stopped);
    void setStoreChangedSinceScan(bool changed);
    void setScanResultNotSaved(std::optional<ScanResultNotSaved> notSaved);
    void setLastScanUnread(std::optional<QString> reason);
    void setLocalMailSinceScan(QHash<int, qint64> counts);
    void setIndexReadInPartNote(QString note);
    // Accounts or a list read back from a cache: the note when they were read
    // from the index's main file alone.
    void sayReadBackFromPartOfTheIndex(bool readInPart);
    void endScanPublishing();
    // One restore job more (+1) or less (-1) under way.
    void countRestore(int delta);
    void failWith(const QString& description, bool isYearRangeInfo);
    void publishScanProgress(QList<MailMessageRecord> list, const MailScanSummary& summary, const QString& progress,
                             ArchivedJoin::ListMatch match);
    void finishScan(QList<MailMessageRecord> list, ArchivedJoin::ListMatch match, const MailScanSummary& summary,
                    int lastVisited, std::optional<int> maximumYear, const QString& failure,
                    bool failureIsYearRangeInfo, QSet<QString> localIDs,
                    std::shared_ptr<const MailDataScanner::IndexDateRows> indexRows);
    void failScan(const QString& description, const ScanRestorePoint& previous);
    void showHomeSnapshot(const MailHomeSnapshot& snapshot, bool storeChanged);
    void applyRestoredScanCache(RestoredCache restored, bool loadArchiveIndex);
    // The restore found no cache (`whyNone`: one of another version) or
    // could not read one: what the home snapshot showed goes with it.
    void showNoCache(const std::optional<QString>& whyNone);
    void failRestore(const QString& description);
    void withdrawHomeSnapshot();
    void applyLoadedAccounts(QList<MailDataScanner::MailAccount> accounts);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};
    const Setup m_setup;

    SharedScannedList m_list = ScannedLists::empty();
    bool m_messagesAreCacheable = false;
    std::optional<int> m_scanYearLimit;
    qint64 m_minimumSize = 0;
    std::optional<int> m_maximumYear;
    ScanCacheSource m_scanCacheSource;
    // A scan's lists are being published: their availability waits for its end.
    bool m_scanPublishing = false;

    bool m_needsFullDiskAccess = false;

    QList<MailDataScanner::MailAccount> m_accounts;
    std::optional<QString> m_accountLoadFailureMessage;
    bool m_accountLoadFailureNeedsNewStart = false;
    QString m_indexReadInPartNote;
    // The accounts shown were read from the index's main file alone (by the
    // last query, or as the account cache says): a rewrite of the cache keeps it.
    bool m_accountsReadInPart = false;
    QSet<QString> m_selectedAccountPrefixes;

    MailScanState m_state;
    MailScanSummary m_summary = MailScanSummary::empty();
    std::optional<QDateTime> m_cacheLoadedAt;
    bool m_scanFailureIsYearRangeInfo = false;
    bool m_scanWasStopped = false;
    bool m_storeChangedSinceScan = false;
    std::optional<ScanResultNotSaved> m_scanResultNotSaved;
    std::optional<QString> m_lastScanUnread;
    // The caches of the last scan were read (or are being read) at this start.
    bool m_restoreStarted = false;
    QHash<int, qint64> m_localMailSinceScan;
    // Which of the index's counts the store waits for: those after its scan
    // (kept with the summary), or those after a restore (compared).
    enum class IndexCountsAwaited { none, afterScan, afterRestore };
    IndexCountsAwaited m_indexCountsAwaited = IndexCountsAwaited::none;
    int m_restoresInFlight = 0;
    // A full refresh whose accounts come back under another number was
    // stopped or replaced meanwhile.
    quint64 m_fullRefreshGeneration = 0;
    LibrarySource m_librarySource;

    // The list and previews whose records and local ids "last-scan-cache.json"
    // holds (scanCacheKey); the write with the local ids sets it.
    static qint64 scanCacheKey(quint64 listVersion, int previewsStored);
    std::shared_ptr<std::atomic<qint64>> m_scanCacheFileKey = std::make_shared<std::atomic<qint64>>(-1);
    // Previews stored one after another share one cache write.
    bool m_scanCacheSaveRunning = false;
    bool m_scanCacheWritePending = false;

    StateJobs::JobSlot m_scanTask;
};
