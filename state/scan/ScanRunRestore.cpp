// Showing the last scan at launch without scanning again: the small home
// snapshot first, so the archiving page has figures at once, then the full
// scan cache with its message list.
#include "state/scan/ScanRunStore.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "platform/Localization.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"
#include "state/ScanStatistics.h"
#include "state/scan/RestoredScan.h"

#include <QElapsedTimer>

#include <algorithm>
#include <QtDebug>

namespace {

// The index as a restore finds it: its files' stamp at once, and what a
// scan reads of it only where the stamp differs, once for each set of
// accounts.
class IndexNow {
public:
    explicit IndexNow(QString path)
        : m_path(std::move(path))
        , m_stamp(MailDataScanner::indexStamp(m_path))
    {
    }

    // A stamp kept with the list that the index's files no longer match: the
    // mail client wrote to its index after the scan began. That alone says
    // nothing where the scan kept what it read of the index and a scan of
    // the same accounts reads the same now (the mail client folded its log
    // into the index, marked a message read, or changed another account).
    // Without a kept stamp nothing can be told, and nothing is said; with a
    // stamp but no digest (an older version's cache) the write is a change.
    bool changedSince(const MailScanSummary& summary)
    {
        if (!summary.indexStamp || summary.indexStamp == m_stamp)
            return false;
        if (!summary.scannedIndex || !summary.scannedIndex->digest)
            return true;
        const QStringList& accounts = summary.scannedIndex->accountURLPrefixes;
        auto digest = m_digests.constFind(accounts);
        if (digest == m_digests.cend())
            digest = m_digests.insert(accounts, MailDataScanner::indexContentDigest(m_path, accounts));
        return *digest != summary.scannedIndex->digest;
    }

private:
    QString m_path;
    std::optional<MailIndexStamp> m_stamp;
    QHash<QStringList, std::optional<QString>> m_digests;
};

QString seconds(const QElapsedTimer& timer)
{
    return QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3);
}

// Any failure to read or decode a file that is there is reported; the file
// stays where it is (the next full scan replaces it), so nothing the user
// could still recover is deleted behind their back.
template <typename Load>
auto loadReportingFailure(Load load, std::optional<QString>& failure) -> decltype(load())
{
    try {
        return load();
    } catch (const CacheStoreError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

} // namespace

// What the restore job works out in the background, so that the GUI thread
// only moves it into place.
struct ScanRunStore::RestoredCache {
    MailScanCache cache;
    QHash<QString, qsizetype> messageByID;
    // With the cache's local id set: the set (sharing the records' id texts)
    // and the year of every message.
    std::optional<QSet<QString>> localIDs;
    QHash<QString, int> years;
    std::optional<QList<YearStat>> yearStats;
    std::optional<QList<AccountYearStatGroup>> accountStats;
    // The archived messages of the list against the library the job started
    // with; used when the library is still that one.
    quint64 libraryVersion = 0;
    QSet<QString> archivedMessageIDs;
    bool storeChanged = false;
};

void ScanRunStore::loadCachedScanIfNeeded(bool loadArchiveIndex)
{
    // Every page the sidebar opens asks for the last scan: one asked while
    // the restore decodes a large cache, or after it found none or could not
    // read it, would decode it a second time and show the home snapshot again
    // over what the first restore found.
    if (!canApplyRestoredScan() || m_restoreStarted)
        return;
    m_restoreStarted = true;
    const QList<MailDataScanner::MailAccount> accounts = m_accounts;
    const SharedLibrary library
        = m_librarySource.library ? m_librarySource.library() : LibrarySnapshots::empty(QString());
    const QList<ArchivedEntry> archivedEntries = library->entries;
    const QSet<QString> archivedBaseIDs = library->baseIDs;
    const quint64 libraryVersion = library->version;
    const qint64 minimumSize = m_minimumSize;
    const std::optional<int> maximumYear = m_maximumYear;
    const QString mailRoot = m_setup.mailRootPath;
    countRestore(+1);
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [accounts, loadArchiveIndex, archivedEntries, archivedBaseIDs, libraryVersion, minimumSize, maximumYear,
         mailRoot](StateJobs::JobContext& job) {
            QElapsedTimer total;
            total.start();
            const auto start = MailPerformanceLog::now();
            ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan begin"));
            const auto fail = [&job](const QString& description) {
                job.post<ScanRunStore>([description](ScanRunStore* self) { self->failRestore(description); });
            };

            // The index as it is now, against the stamp the last scan kept.
            IndexNow indexNow(MailDataScanner::envelopeIndexPath(mailRoot));
            QElapsedTimer step;
            step.start();
            std::optional<QString> failure;
            const auto snapshot = loadReportingFailure([] { return MailHomeSnapshotStore::load(); }, failure);
            if (failure)
                return fail(*failure);
            if (snapshot) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan homeSnapshot decoded elapsed=")
                                               + seconds(step) + QLatin1Char('s'));
                if (MailHomeSnapshotStore::isConsistent(*snapshot))
                    job.post<ScanRunStore>([snapshot = *snapshot, changed = indexNow.changedSince(snapshot->summary)](
                                               ScanRunStore* self) { self->showHomeSnapshot(snapshot, changed); });
            }

            step.restart();
            std::optional<QString> whyNone;
            auto cache = loadReportingFailure([&whyNone] { return MailScanCacheStore::load(&whyNone); }, failure);
            if (failure)
                return fail(*failure);
            // The last scan's result could not be written: the window says
            // so beside the older scan it shows, or in place of one.
            if (std::optional<QString> notSaved = MailScanCacheStore::notSaved()) {
                qWarning("[Tarnwick][state] the last scan's result was not saved: %s", qUtf8Printable(*notSaved));
                job.post<ScanRunStore>([reason = std::move(*notSaved)](ScanRunStore* self) {
                    if (self->canApplyRestoredScan())
                        self->setScanResultNotSaved(ScanResultNotSaved {reason, false});
                });
            }
            if (!cache) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan cache empty elapsed=") + seconds(step)
                                               + QLatin1Char('s'));
                job.post<ScanRunStore>([whyNone](ScanRunStore* self) { self->showNoCache(whyNone); });
                return;
            }
            const qsizetype count = cache->messages.size();
            ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan cache decoded messages=")
                                           + QString::number(count) + QStringLiteral(" elapsed=") + seconds(step)
                                           + QLatin1Char('s'));

            RestoredCache restored;
            restored.libraryVersion = libraryVersion;
            restored.storeChanged = indexNow.changedSince(cache->summary);
            const bool localNamed = cache->locallyAvailableMessageIDs.has_value();
            step.restart();
            RestoredScan::Inputs inputs;
            // The file's copies of the ids go once the set is made.
            inputs.cachedLocalIDs = std::move(cache->locallyAvailableMessageIDs);
            if (localNamed)
                cache->locallyAvailableMessageIDs = QStringList();
            inputs.matchArchived = [&](const QList<MailMessageRecord>& messages) {
                return ArchivedJoin::archivedMessageIDsOf(messages, archivedEntries, archivedBaseIDs);
            };
            // Counted as the availability pass counts them, so the figures
            // shown now and the snapshot written here are those the pass
            // publishes and writes after it.
            inputs.minimumSize = minimumSize;
            inputs.maximumYear = maximumYear;
            inputs.accounts = accounts;
            RestoredScan::Figures figures = RestoredScan::workOut(cache->messages, std::move(inputs));
            restored.archivedMessageIDs = std::move(figures.archivedMessageIDs);
            restored.messageByID = std::move(figures.positionsByID);
            if (localNamed) {
                // Worked out here so the GUI thread only stores it.
                restored.localIDs = std::move(figures.localIDs);
                restored.years = std::move(figures.years);
                restored.yearStats = std::move(figures.localYearStats);
                restored.accountStats = std::move(figures.localAccountYearStats);
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan recompute stats msgs=")
                                               + QString::number(count) + QStringLiteral(" elapsed=") + seconds(step)
                                               + QLatin1Char('s'));
            } else {
                restored.yearStats = cache->localYearStats;
                restored.accountStats = cache->localAccountYearStats;
            }
            // The list is shown first; the small snapshot for the next start
            // is written after (a synced write need not hold the list up),
            // under a ticket taken before the list goes out, so a write of
            // what follows from the list is never overwritten by this one.
            std::optional<MailHomeSnapshot> snapshotToSave;
            if (restored.yearStats && restored.accountStats)
                snapshotToSave = MailHomeSnapshotStore::snapshotOf(cache->scannedAt, cache->summary,
                                                                   *restored.yearStats, *restored.accountStats);
            const quint64 ticket = ScanCacheGate::shared().ticket();
            restored.cache = std::move(*cache);
            job.post<ScanRunStore>([restored = std::move(restored), loadArchiveIndex](ScanRunStore* self) mutable {
                self->applyRestoredScanCache(std::move(restored), loadArchiveIndex);
            });
            if (snapshotToSave) {
                ScanCacheGate::shared().write(ticket, [&] {
                    try {
                        MailHomeSnapshotStore::save(*snapshotToSave);
                    } catch (const std::exception& error) {
                        qWarning("[Tarnwick][state] home snapshot not saved: %s", error.what());
                    }
                });
            }
            MailPerformanceLog::finish(QStringLiteral("loadCachedScan.total"), start,
                                       QStringLiteral("messages=") + QString::number(count), 0.05);
        },
        // After everything the job posted has been applied.
        [this]() { countRestore(-1); });
}

void ScanRunStore::countRestore(int delta)
{
    const bool before = restoringScan();
    m_restoresInFlight = std::max(0, m_restoresInFlight + delta);
    if (before != restoringScan())
        emit restoringScanChanged();
}

void ScanRunStore::showHomeSnapshot(const MailHomeSnapshot& snapshot, bool storeChanged)
{
    if (!canApplyRestoredScan())
        return;
    setSummary(snapshot.summary);
    // The file's own time is that of its last write, not of the scan.
    setCacheLoadedAt(snapshot.summary.finishedAt.value_or(snapshot.scannedAt));
    setStoreChangedSinceScan(storeChanged);
    sayReadBackFromPartOfTheIndex(snapshot.summary.indexReadInPart);
    setState(MailScanState::finished());
    emit homeSnapshotShown(snapshot);
    MailPerformanceLog::mark(QStringLiteral("[Perf] loadHomeSnapshot applied messages=")
                             + QString::number(snapshot.summary.scannedMessages) + QStringLiteral(" local=")
                             + QString::number(snapshot.localMessageCount) + QStringLiteral(" accounts=")
                             + QString::number(snapshot.localAccountYearStats.size()));
}

void ScanRunStore::applyRestoredScanCache(RestoredCache restored, bool loadArchiveIndex)
{
    if (!canApplyRestoredScan())
        return;
    if (m_librarySource.isCurrent && !m_librarySource.isCurrent({restored.libraryVersion, {}})) {
        // The library arrived or changed while the list was read (at start-up
        // its snapshot usually does): the list is matched against it on the
        // pool, then shown. Matching 100,000 messages here would hold the
        // GUI thread.
        auto pending = std::make_shared<RestoredCache>(std::move(restored));
        countRestore(+1);
        StateJobs::start(
            m_jobs, nullptr, Tasks::userPool(),
            [pending, library = m_librarySource.library()](StateJobs::JobContext&) {
                pending->archivedMessageIDs
                    = ArchivedJoin::archivedMessageIDsOf(pending->cache.messages, library->entries, library->baseIDs);
                pending->libraryVersion = library->version;
            },
            [this, pending, loadArchiveIndex]() {
                applyRestoredScanCache(std::move(*pending), loadArchiveIndex);
                countRestore(-1);
            });
        return;
    }
    const auto started = MailPerformanceLog::now();
    const MailScanCache& cache = restored.cache;
    const qsizetype count = cache.messages.size();
    const qsizetype yearStatsCount = restored.yearStats ? restored.yearStats->size() : 0;
    const qsizetype accountStatsCount = restored.accountStats ? restored.accountStats->size() : 0;
    const bool localIDsKnown = restored.localIDs.has_value();
    setSummary(cache.summary);
    ScannedListHandOff handOff;
    handOff.list = ScannedLists::make(cache.messages, std::move(restored.messageByID));
    if (restored.localIDs)
        handOff.availability = ScannedLists::availability(handOff.list->version, std::move(*restored.localIDs),
                                                          std::move(restored.years));
    handOff.match = ArchivedJoin::ListMatch {restored.libraryVersion, std::move(restored.archivedMessageIDs)};
    handOff.restored = ScannedListHandOff::Restored {std::move(restored.yearStats), std::move(restored.accountStats)};
    m_messagesAreCacheable = true;
    // The file holds this very list with its ids: the next availability
    // pass need not write it again.
    if (localIDsKnown)
        noteScanCacheFileHolds(handOff.list->version);
    // Shown at once with the local ids it came with, once the join has
    // taken its match; its availability pass works the figures out again.
    emit listMade(handOff);
    emit restoredListShown(loadArchiveIndex);
    setCacheLoadedAt(cache.summary.finishedAt.value_or(cache.scannedAt));
    setStoreChangedSinceScan(restored.storeChanged);
    sayReadBackFromPartOfTheIndex(cache.summary.indexReadInPart);
    setState(MailScanState::finished());
    emit listSettled();
    emit previewsDue(false);
    // Compared with those the scan kept: more messages a scan of the same
    // accounts lists now that the list does not hold wait for a new scan.
    // Counts kept that do not read whole are compared too: they say only
    // that anything unlisted now may be new.
    std::optional<QStringList> scanned;
    if (cache.summary.scannedIndex
        && (cache.summary.scannedIndex->unlistedYears || cache.summary.scannedIndex->unlistedYearsUnread)) {
        m_indexCountsAwaited = IndexCountsAwaited::afterRestore;
        scanned = cache.summary.scannedIndex->accountURLPrefixes;
    }
    emit indexedYearCountsDue({}, scanned);
    MailPerformanceLog::finish(QStringLiteral("loadCachedScan.apply"), started,
                               QStringLiteral("messages=") + QString::number(count) + QStringLiteral(" localStats=")
                                   + QString::number(yearStatsCount) + QStringLiteral(" accountStats=")
                                   + QString::number(accountStatsCount),
                               0.02);
}

void ScanRunStore::showNoCache(const std::optional<QString>& whyNone)
{
    // A scan that started or finished meanwhile keeps its state, and so does
    // one that failed: with no scan to show instead, its reason is all the
    // window can say.
    if (!canApplyRestoredScan() || m_state.kind() == MailScanState::Case::failed)
        return;
    withdrawHomeSnapshot();
    setLastScanUnread(whyNone);
    setState(MailScanState::idle());
}

void ScanRunStore::failRestore(const QString& description)
{
    // A scan that started or finished meanwhile keeps its own state.
    if (!canApplyRestoredScan())
        return;
    withdrawHomeSnapshot();
    setLastScanUnread(description);
    failWith(L("读取上次扫描结果失败：") + description, false);
}

void ScanRunStore::withdrawHomeSnapshot()
{
    // The snapshot's figures stood for the list the cache was to bring: with
    // no list, no page may show its time, its counts or a result at all.
    setSummary(MailScanSummary::empty());
    setCacheLoadedAt(std::nullopt);
    setStoreChangedSinceScan(false);
    emit homeSnapshotWithdrawn();
}
