// Showing the last scan at launch without scanning again: the small home
// snapshot first, so the archiving page has figures at once, then the full
// scan cache with its message list.
#include "state/CorvaneViewModel.h"

#include "platform/Localization.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"

#include <QElapsedTimer>
#include <QtDebug>

namespace {

// Elapsed time in seconds with three decimals, without the unit: 1234567890 ns gives "1.235".
QString seconds(const QElapsedTimer& timer)
{
    return QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3);
}

// Every year of every account group counts only messages with attachments
// (what the scan keeps); a snapshot that says otherwise was written by
// something else and is not shown.
bool isConsistent(const MailHomeSnapshot& snapshot)
{
    // One mismatch rejects the whole snapshot: a year with 12 messages of which 11 have
    // attachments is enough. A snapshot without account groups passes, and its other figures are
    // not looked at.
    for (const AccountYearStatGroup& group : snapshot.localAccountYearStats)
        for (const YearStat& year : group.years)
            if (year.messageCount != year.withAttachmentCount)
                return false;
    return true;
}

// A damaged file (not JSON, or not the record it should hold) counts as
// absent and stays where it is; the next full scan replaces it. Any other
// failure (the file or the folder cannot be read) is reported.
template <typename Load>
auto loadTreatingDamageAsAbsent(Load load, std::optional<QString>& failure) -> decltype(load())
{
    // An empty result has two meanings, told apart by failure: unset means absent, set means the
    // caller should stop and report. It is not cleared here, so it must be empty on entry. The
    // loader has to return an optional.
    try {
        return load();
    } catch (const CacheStoreError& error) {
        if (error.errorCase() == CacheStoreError::Case::damaged) {
            qWarning("[Tarnwick][state] %s is damaged and left as it is", qPrintable(error.fileName()));
            return std::nullopt;
        }
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

// What the job hands over in one piece. The years are filled only when the cache names the locally
// available messages; either statistic may be absent when it comes straight from the cache.
struct RestoredCache {
    MailScanCache cache;
    QHash<QString, int> years;
    std::optional<QList<YearStat>> yearStats;
    std::optional<QList<AccountYearStatGroup>> accountStats;
};

} // namespace

// Asked again by each step that reaches the GUI thread, since a scan may have started or delivered
// messages while the job ran, and its data wins over restored data. Applying the home snapshot
// sets no messages, so the full cache can still follow it.
bool CorvaneViewModel::canApplyRestoredScan() const
{
    return m_messages.isEmpty() && !m_state.isScanning();
}

// One background job posts up to two results: the home snapshot as soon as it is decoded, then the
// full cache. A missing or damaged snapshot does not stop the cache load, but a read failure in
// either ends the job through failRestore.
void CorvaneViewModel::loadCachedScanIfNeeded(bool loadArchiveIndex)
{
    if (!canApplyRestoredScan())
        return;
    // Copied before the job starts, so the account statistics worked out there use the accounts
    // known at this moment and the job reads no member.
    const QList<MailDataScanner::MailAccount> accounts = m_availableAccounts;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [accounts, loadArchiveIndex](StateJobs::JobContext& job) {
            QElapsedTimer total;
            total.start();
            const auto start = MailPerformanceLog::now();
            ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan begin"));
            // Posted rather than called, because failRestore changes state that belongs to the GUI
            // thread.
            const auto fail = [&job](const QString& description) {
                job.post<CorvaneViewModel>([description](CorvaneViewModel* self) { self->failRestore(description); });
            };

            QElapsedTimer step;
            step.start();
            std::optional<QString> failure;
            const auto snapshot = loadTreatingDamageAsAbsent([] { return MailHomeSnapshotStore::load(); }, failure);
            if (failure)
                return fail(*failure);
            if (snapshot) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan homeSnapshot decoded elapsed=") + seconds(step) + QLatin1Char('s'));
                // An inconsistent snapshot is only skipped. The cache is still loaded, and a fresh
                // snapshot is saved from it below if both statistics are there.
                if (isConsistent(*snapshot))
                    job.post<CorvaneViewModel>([snapshot = *snapshot](CorvaneViewModel* self) { self->applyHomeSnapshot(snapshot); });
            }

            step.restart();
            auto cache = loadTreatingDamageAsAbsent([] { return MailScanCacheStore::load(); }, failure);
            if (failure)
                return fail(*failure);
            // A snapshot applied just before has set the state to finished; without a message list
            // behind it the state goes back to idle.
            if (!cache) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan cache empty elapsed=") + seconds(step) + QLatin1Char('s'));
                job.post<CorvaneViewModel>([](CorvaneViewModel* self) {
                    // A scan that started or finished meanwhile keeps its state.
                    if (self->canApplyRestoredScan())
                        self->setState(MailScanState::idle());
                });
                return;
            }
            // Taken now because the cache is moved away before the last log line needs the number.
            const qsizetype count = cache->messages.size();
            ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan cache decoded messages=") + QString::number(count)
                                           + QStringLiteral(" elapsed=") + seconds(step) + QLatin1Char('s'));

            RestoredCache restored;
            // With the IDs at hand the statistics are worked out anew from the messages, and those
            // stored in the cache are ignored.
            if (cache->locallyAvailableMessageIDs) {
                step.restart();
                const QSet<QString> ids(cache->locallyAvailableMessageIDs->cbegin(), cache->locallyAvailableMessageIDs->cend());
                QList<MailMessageRecord> local;
                // A message counts only if it is both local and has attachments. Of three
                // messages, one local with an attachment, one local without and one with an
                // attachment but not local, only the first is kept. This is also the rule
                // isConsistent holds the snapshot to.
                for (const MailMessageRecord& record : std::as_const(cache->messages))
                    if (ids.contains(record.id) && !record.attachments.isEmpty())
                        local.append(record);
                restored.yearStats = computeYearStats(local);
                restored.accountStats = computeAccountYearStats(local, accounts);
                ArchiveLibraryStartupLog::mark(QStringLiteral("loadCachedScan recompute stats msgs=") + QString::number(count)
                                               + QStringLiteral(" elapsed=") + seconds(step) + QLatin1Char('s'));
                // Worked out here so the GUI thread only stores it.
                restored.years = computeMessageYears(cache->messages);
            } else {
                // Without the IDs nothing tells which messages are local, so the stored figures
                // are taken as they are.
                restored.yearStats = cache->localYearStats;
                restored.accountStats = cache->localAccountYearStats;
            }
            // Saved only when both statistics exist, so that a partial result does not replace an
            // earlier snapshot.
            if (restored.yearStats && restored.accountStats) {
                MailHomeSnapshot fresh;
                fresh.scannedAt = cache->scannedAt;
                fresh.summary = cache->summary;
                // The totals are sums over the years: 3 messages with 500 bytes and 2 with 300
                // give 5 messages and 800 bytes.
                for (const YearStat& year : std::as_const(*restored.yearStats)) {
                    fresh.localMessageCount += year.messageCount;
                    fresh.localMessageBytes += year.messageBytes;
                }
                fresh.localYearStats = *restored.yearStats;
                fresh.localAccountYearStats = *restored.accountStats;
                // The snapshot only speeds up the next launch, so a failed save is logged and the
                // restore goes on.
                try {
                    MailHomeSnapshotStore::save(fresh);
                } catch (const std::exception& error) {
                    qWarning("[Tarnwick][state] home snapshot not saved: %s", error.what());
                }
            }
            restored.cache = std::move(*cache);
            // The lambda is mutable so that the message list and the year table can be moved out
            // of its capture; from a const capture they would be copied.
            job.post<CorvaneViewModel>([restored = std::move(restored), loadArchiveIndex](CorvaneViewModel* self) mutable {
                self->applyRestoredScanCache(std::move(restored.cache), std::move(restored.years), restored.yearStats,
                                             restored.accountStats, loadArchiveIndex);
            });
            MailPerformanceLog::finish(QStringLiteral("[Perf] loadCachedScan.total "), start,
                                       QStringLiteral("messages=") + QString::number(count), 0.05);
        },
        []() {});
}

// Puts figures in place without a message list, so the archiving page can show them while the full
// cache is still being decoded.
void CorvaneViewModel::applyHomeSnapshot(const MailHomeSnapshot& snapshot)
{
    if (!canApplyRestoredScan())
        return;
    setSummary(snapshot.summary);
    m_cachedLocalYearStats = snapshot.localYearStats;
    m_cachedAccountYearStats = snapshot.localAccountYearStats;
    m_cachedLocalMessageSummary = {snapshot.localMessageCount, snapshot.localMessageBytes};
    setCacheLoadedAt(snapshot.scannedAt);
    setState(MailScanState::finished());
    // The snapshot's local message count stands in as the candidate count and is marked ready at
    // once. When the full cache with its IDs arrives, the count is worked out again.
    publish(m_archiveCandidateCount, snapshot.localMessageCount, &CorvaneViewModel::archiveCandidateCountChanged);
    publish(m_archiveCandidateCountReady, true, &CorvaneViewModel::archiveCandidateCountReadyChanged);
    MailPerformanceLog::mark(QStringLiteral("[Perf] loadHomeSnapshot applied messages=") + QString::number(snapshot.summary.scannedMessages)
                             + QStringLiteral(" local=") + QString::number(snapshot.localMessageCount)
                             + QStringLiteral(" accounts=") + QString::number(snapshot.localAccountYearStats.size()));
}

// The list goes in first, then the index and status cache built from it, then the availability
// figures, and the finished state only near the end.
void CorvaneViewModel::applyRestoredScanCache(MailScanCache cache, QHash<QString, int> years,
                                              const std::optional<QList<YearStat>>& yearStats,
                                              const std::optional<QList<AccountYearStatGroup>>& accountStats,
                                              bool loadArchiveIndex)
{
    if (!canApplyRestoredScan())
        return;
    const auto started = MailPerformanceLog::now();
    const qsizetype count = cache.messages.size();
    setSummary(cache.summary);
    // Must be lowered right after setMessages; left up, it would mark later lists as restored too.
    m_isRestoringCachedScan = true;
    setMessages(cache.messages);
    m_isRestoringCachedScan = false;
    ++m_messagesToken;
    m_messagesAreCacheable = true;
    rebuildMessageIndex();
    rebuildArchivedMessageStatusCache();
    // Statistics are taken over only together with the IDs they were worked out from. Setting the
    // availability token to the token of the new list records that these IDs belong to it.
    if (cache.locallyAvailableMessageIDs) {
        m_locallyAvailableIDs = QSet<QString>(cache.locallyAvailableMessageIDs->cbegin(), cache.locallyAvailableMessageIDs->cend());
        m_messageYearByID = std::move(years);
        m_availabilityToken = m_messagesToken;
        if (yearStats) {
            m_cachedLocalYearStats = *yearStats;
            MessageTotals totals;
            for (const YearStat& year : *yearStats) {
                totals.count += year.messageCount;
                totals.bytes += year.messageBytes;
            }
            m_cachedLocalMessageSummary = totals;
        }
        if (accountStats)
            m_cachedAccountYearStats = *accountStats;
        setStatsRevision(m_statsRevision + 1);
        // Cleared before the refresh below, so that a signature from an earlier list cannot pass
        // for the current one.
        m_archiveCandidatesSignature.clear();
        m_archiveCandidateCountSignature.clear();
        rebuildVisibleMessages();
        refreshArchiveCandidateCountAsync();
    }
    // Runs with or without restored IDs: those date from the cached scan, and mail may have come
    // or gone since.
    refreshAvailabilityCacheAsync(true);
    if (loadArchiveIndex)
        loadEmailArchiveIndex(false);
    // The time shown is that of the scan itself, not of this load.
    setCacheLoadedAt(cache.scannedAt);
    setState(MailScanState::finished());
    pruneFilterYears();
    // Needs the list and its index in place, since an ID that cannot be found there is passed
    // over.
    refreshPreviewIfNeeded(m_selectedMessageID);
    refreshIndexedYearCounts();
    MailPerformanceLog::finish(QStringLiteral("[Perf] loadCachedScan.apply "), started,
                               QStringLiteral("messages=") + QString::number(count) + QStringLiteral(" localStats=")
                                   + QString::number(yearStats ? yearStats->size() : 0) + QStringLiteral(" accountStats=")
                                   + QString::number(accountStats ? accountStats->size() : 0),
                               0.02);
}

// Shows a read failure as the failed state, with the description after the localized lead-in. An
// applied snapshot does not prevent this, as it leaves the message list empty.
void CorvaneViewModel::failRestore(const QString& description)
{
    // A scan that started or finished meanwhile keeps its own state.
    if (!canApplyRestoredScan())
        return;
    // Lowered before the state changes, so whoever reacts to the failure does not take it for a
    // year range hint.
    setScanFailureIsYearRangeInfo(false);
    setState(MailScanState::failed(L("读取上次扫描结果失败：") + description));
}
