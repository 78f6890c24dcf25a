// Which scanned messages still have a file on this Mac, the statistics of what
// could still be archived, and how much is safe to delete. Testing every
// message's file is slow, so it is done once per message list in the
// background and kept under the list's token.
#include "state/CorvaneViewModel.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/YearStatistics.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"
#include "state/ScanStatistics.h"

#include <functional>
#include <limits>
#include <vector>

#include <QtDebug>

// What one availability pass works out for one message list.
struct AvailabilityFigures {
    // Ids of the messages that have a file here, archived or not; freshly tested or taken over
    // from an earlier pass.
    QSet<QString> localIDs;
    QHash<QString, int> years;
    QList<YearStat> allYearStats;
    QList<YearStat> localYearStats;
    QList<AccountYearStatGroup> localAccountYearStats;
    QList<AccountYearStatGroup> mailAccountYearStats;
    // Counts the messages the library does not archive, whether or not their file is on this Mac.
    QList<AccountYearStatGroup> unbackedAccountYearStats;
    QList<SpaceAccountUsage> spaceUsage;
    // Count and bytes of the archive candidates, not of everything in localIDs.
    CorvaneViewModel::MessageTotals localSummary;
};

namespace {

// A copy of all the pass needs, taken before the job starts, so the worker reads no member of the
// view model while that goes on changing.
struct AvailabilityInputs {
    QList<MailMessageRecord> messages;
    // Ids from an earlier pass over the same list; when set, no file is tested again.
    std::optional<QSet<QString>> reusableIDs;
    qint64 minimumSize = 0;
    // The scanned messages the library archives, as the message list and the
    // candidates decide them: one rule for every figure.
    QSet<QString> archivedMessageIDs;
    std::optional<int> maxYear;
    QList<MailDataScanner::MailAccount> accounts;
    MailScanSummary summary;
    QDateTime scannedAt; // of the list, for the home snapshot
    std::optional<quint64> cacheTicket; // none: the list may not stand as the scan cache
    // "last-scan-cache.json" already holds this list with these ids: only the
    // home snapshot's figures are due.
    bool cacheFileHoldsList = false;
};


// Tests every message's files, spread over the free threads of the pool.
Tasks::Stoppable<QSet<QString>> testLocalAvailability(const QList<MailMessageRecord>& messages,
                                                      const Tasks::Control& control)
{
    // Rounds up, so the last batch may be short: 1000 messages make 2 batches, 0 to 511 and 512 to
    // 999. An empty list makes none.
    constexpr qsizetype perBatch = 512;
    // One char per message lets the batches write side by side without a lock. std::vector<bool>
    // would not do: it packs neighbouring flags into shared bytes, and parallel writes would race.
    std::vector<char> local(size_t(messages.size()), 0);
    const qsizetype batches = (messages.size() + perBatch - 1) / perBatch;
    Tasks::parallelFor(Tasks::utilityPool(), batches, [&](qsizetype batch) {
        const qsizetype last = std::min(messages.size(), (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i) {
            // Leaves only the current batch; the others notice the stop by themselves at their
            // next message.
            if (control.stopRequested())
                return;
            local[size_t(i)] = messages.at(i).isLocallyAvailable() ? 1 : 0;
        }
    });
    // After a stop some flags are still 0 for messages nobody tested, so the partial answer is
    // thrown away instead of passing them off as missing.
    if (control.stopRequested())
        return Tasks::Stoppable<QSet<QString>>::stopped();
    // The set is filled on one thread after the batches, since a QSet cannot take inserts from
    // several threads at once.
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (local[size_t(i)])
            ids.insert(messages.at(i).id);
    return ids;
}

// Works out the years and local ids first, because the candidates depend on both, then the
// statistics. A stop at any of the checks gives up the whole pass, so a half-filled set of figures
// is never handed on.
Tasks::Stoppable<AvailabilityFigures> computeAvailability(const AvailabilityInputs& in, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<AvailabilityFigures>;
    AvailabilityFigures out;
    out.years = CorvaneViewModel::computeMessageYears(in.messages);
    if (in.reusableIDs) {
        out.localIDs = *in.reusableIDs;
    } else {
        Tasks::Stoppable<QSet<QString>> tested = testLocalAvailability(in.messages, control);
        if (tested.wasStopped())
            return Answer::stopped();
        out.localIDs = std::move(*tested);
    }

    // These are pointers into in.messages, so the list has to stay alive and unchanged until the
    // last figure is done.
    const ScanStatistics::Refs all = ScanStatistics::refsOf(in.messages);
    ScanStatistics::Refs unbacked;
    unbacked.reserve(all.size());
    for (const MailMessageRecord* record : all)
        if (!in.archivedMessageIDs.contains(record->id))
            unbacked.push_back(record);
    const ScanStatistics::Refs localCandidates = ScanStatistics::localCandidates(
        all, out.localIDs, in.archivedMessageIDs, in.minimumSize, in.maxYear, out.years);
    for (const MailMessageRecord* record : localCandidates) {
        ++out.localSummary.count;
        out.localSummary.bytes += record->messageSize;
    }
    if (control.stopRequested())
        return Answer::stopped();
    // Six independent figures over one list: each on a free thread of the pool.
    const std::function<void()> figures[] = {
        [&] { out.allYearStats = ScanStatistics::yearStats(all); },
        [&] { out.localYearStats = ScanStatistics::yearStats(localCandidates); },
        [&] { out.localAccountYearStats = ScanStatistics::accountYearStats(localCandidates, in.accounts); },
        [&] { out.mailAccountYearStats = ScanStatistics::accountYearStats(all, in.accounts); },
        [&] { out.unbackedAccountYearStats = ScanStatistics::accountYearStats(unbacked, in.accounts); },
        [&] { out.spaceUsage = ScanStatistics::spaceUsage(all, out.localIDs, in.accounts); },
    };
    // Each function writes its own field of out and only reads what they share, so no lock is
    // needed. A new figure must keep to that and use a field of its own.
    Tasks::parallelFor(Tasks::utilityPool(), qsizetype(std::size(figures)), [&](qsizetype i) { figures[i](); });
    if (control.stopRequested())
        return Answer::stopped();
    return Answer(std::move(out));
}

// Writes the pass's figures; true when the message list itself was written.
bool saveAvailability(const AvailabilityInputs& in, const AvailabilityFigures& out)
{
    if (!in.cacheTicket)
        return false;
    // Stays false if the gate does not run the callback, if saving throws, or if only the home
    // snapshot was written. Only a true answer lets the caller note that the file holds this list.
    bool listWritten = false;
    ScanCacheGate::shared().write(*in.cacheTicket, [&] {
        try {
            if (in.cacheFileHoldsList) {
                MailHomeSnapshotStore::save(MailHomeSnapshotStore::snapshotOf(in.scannedAt, in.summary, out.localYearStats,
                                                                              out.localAccountYearStats));
            } else {
                MailScanCacheStore::save(in.messages, in.summary, out.localIDs, out.localYearStats, out.localAccountYearStats);
                listWritten = true;
            }
        } catch (const std::exception& error) {
            qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
        }
    });
    return listWritten;
}

// No years means all years: with 5 messages in 2020 and 7 in 2021, the set {2021} gives 7 and an
// empty set gives 12.
qint64 sumOf(const QHash<int, qint64>& counts, const QSet<int>& years)
{
    qint64 total = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (years.isEmpty() || years.contains(it.key()))
            total += it.value();
    return total;
}

} // namespace

// Puts the request off during a scan, drops it if this list's figures are known or being worked
// out, and otherwise starts a pass. force overrides only the second of these, never the wait for
// the scan.
void CorvaneViewModel::refreshAvailabilityCacheAsync(bool force)
{
    // A scan republishes its growing list about once a second; testing every
    // file again each time would keep a pass running for the whole scan. The
    // one pass due runs when the scan ends (finishScanPublishing).
    if (m_scanPublishing) {
        // Kept with "or", so one forced request is not lost among later ordinary ones.
        m_availabilityForcePending = m_availabilityForcePending || force;
        return;
    }
    const int token = m_messagesToken;
    if (!force && (m_availabilityToken == token || m_availabilityRefreshTokenInFlight == token))
        return;
    // Whatever pass still runs is for an older list or has been overruled by force, so it gives
    // way before its slot is used again.
    m_availabilityRefreshTask.cancel();
    m_availabilityRefreshTokenInFlight = token;
    // The safety figures do not count as ready again until applyAvailability has stored the new
    // ones.
    if (m_deleteSafetyStatsReady)
        setDeleteSafetyStatsReady(false);

    // With no messages there is nothing to test, so the state is settled here without a job. The
    // token is noted as done, which makes later unforced calls return early, and a pending rebuild
    // is cancelled so it cannot put old rows back.
    if (m_messages.isEmpty()) {
        m_availabilityToken = token;
        m_availabilityRefreshTokenInFlight.reset();
        m_locallyAvailableIDs.clear();
        m_messageYearByID.clear();
        m_runs->setAvailability({}, {}, token);
        m_visibleMessagesRebuildTask.cancel();
        setVisibleMessages({});
        m_cachedUnbackedAccountYearStats.clear();
        setDeleteSafetyStatsReady(false);
        return;
    }

    AvailabilityInputs inputs;
    inputs.messages = m_messages;
    // Only a forced pass gets here with a matching token: the list is unchanged, so its ids still
    // hold and only the figures are recomputed. An empty set is not reused; the files are tested
    // again.
    if (m_availabilityToken == token && !m_locallyAvailableIDs.isEmpty())
        inputs.reusableIDs = m_locallyAvailableIDs;
    inputs.minimumSize = rawValue(transferMinimumSize());
    inputs.archivedMessageIDs = m_join->archivedMessageIDs();
    inputs.maxYear = transferMaxYear();
    inputs.accounts = m_availableAccounts;
    inputs.summary = m_summary;
    inputs.scannedAt = m_cacheLoadedAt.value_or(now());
    if (m_messagesAreCacheable) {
        // Drawn before the slow pass starts and shown to the gate when it writes, so the write is
        // tied to this request and not to the moment it finishes.
        inputs.cacheTicket = ScanCacheGate::shared().ticket();
        // Newly tested ids may differ from those in the file, so the list is skipped only if it
        // was written under this token and the ids are reused.
        inputs.cacheFileHoldsList = m_scanCacheFileToken == token && inputs.reusableIDs.has_value();
    }

    // The figures are handed over as soon as they are known; the cache is
    // written after that, so nobody waits for a hundred megabytes of JSON.
    StateJobs::start(
        m_jobs, &m_availabilityRefreshTask, Tasks::utilityPool(),
        [inputs = std::move(inputs), token](StateJobs::JobContext& job) {
            Tasks::Stoppable<AvailabilityFigures> result = computeAvailability(inputs, job.control());
            if (result.wasStopped())
                return false;
            // The figures are copied into the post, not moved, because saveAvailability below
            // still reads them on the worker.
            job.post<CorvaneViewModel>([token, figures = *result](CorvaneViewModel* self) mutable {
                self->applyAvailability(token, std::move(figures));
            });
            return saveAvailability(inputs, *result);
        },
        [this, token](bool listWritten) {
            // Noted only while the list is still the same one. Otherwise a newer list could be
            // taken for the one in the file and never be written.
            if (listWritten && token == m_messagesToken)
                m_scanCacheFileToken = token;
        });
}

// A late pass is dropped: figures for token 7 are ignored once the list is at 8. The token in
// flight is then left alone, as it may already belong to the pass for 8.
void CorvaneViewModel::applyAvailability(int token, AvailabilityFigures result)
{
    if (token != m_messagesToken)
        return;
    m_locallyAvailableIDs = std::move(result.localIDs);
    m_messageYearByID = std::move(result.years);
    m_availabilityToken = token;
    m_availabilityRefreshTokenInFlight.reset();
    // Needs the two members assigned above; the result's own sets have been moved out by now.
    m_runs->setAvailability(m_locallyAvailableIDs, m_messageYearByID, token);
    m_cachedLocalYearStats = std::move(result.localYearStats);
    m_cachedAccountYearStats = std::move(result.localAccountYearStats);
    m_cachedMailAccountYearStats = std::move(result.mailAccountYearStats);
    m_cachedUnbackedAccountYearStats = std::move(result.unbackedAccountYearStats);
    // The year statistics of the whole list come with the pass, so the
    // first reader after a change does not compute them on this thread.
    if (m_yearStatsToken != token) {
        m_yearStatsToken = token;
        m_cachedYearStats = std::move(result.allYearStats);
    }
    // Set together with the usage it describes; token 12 gives "12|12".
    m_spaceUsageSignature = QString::number(token) + QLatin1Char('|') + QString::number(token);
    m_cachedSpaceUsage = std::move(result.spaceUsage);
    setDeleteSafetyStatsReady(true);
    m_cachedLocalMessageSummary = result.localSummary;
    // Goes up by one with each applied pass, even if the figures came out the same.
    setStatsRevision(m_statsRevision + 1);
    rebuildVisibleMessages();
    m_runs->refreshCandidateCount();
}

void CorvaneViewModel::finishScanPublishing()
{
    // Cleared first, or the call below would only put the pass off again. The pending force is
    // taken and reset in one step, so it counts for this pass alone.
    m_scanPublishing = false;
    const bool force = std::exchange(m_availabilityForcePending, false);
    refreshAvailabilityCacheAsync(force);
    m_runs->refreshCandidateCount();
}

CorvaneViewModel::DeletionSafety CorvaneViewModel::deletionSafety()
{
    return deletionSafety(m_filterYears);
}

CorvaneViewModel::DeletionSafety CorvaneViewModel::archiveDeletionSafety()
{
    return deletionSafety(archiveFilterYears());
}

// Counts the local messages within the account filter and the years, and how many of them are
// archived, so archived never exceeds local. When years are given, a message whose year is unknown
// is left out of both. Without known local ids both stay 0, while serverOnly is still summed from
// the index.
CorvaneViewModel::DeletionSafety CorvaneViewModel::deletionSafety(const QSet<int>& years)
{
    DeletionSafety safety;
    if (!m_locallyAvailableIDs.isEmpty()) {
        for (const MailMessageRecord& record : std::as_const(m_messages)) {
            if (!m_locallyAvailableIDs.contains(record.id) || !messageMatchesActiveAccountFilter(record))
                continue;
            if (!years.isEmpty()) {
                const auto year = m_messageYearByID.constFind(record.id);
                if (year == m_messageYearByID.cend() || !years.contains(*year))
                    continue;
            }
            ++safety.local;
            if (m_join->archivedMessageIDs().contains(record.id))
                ++safety.archived;
        }
    }
    // The index's own count of the messages it never downloaded. The indexed
    // total minus the local messages under-counts them: the indexed count
    // leaves out trash, junk and duplicates, the local count does not.
    const QSet<QString>& scope = !m_filterAccountPrefixes.isEmpty() ? m_filterAccountPrefixes : m_selectedAccountPrefixes;
    qint64 serverOnly = 0;
    for (auto it = m_undownloadedYearCountsByAccount.cbegin(); it != m_undownloadedYearCountsByAccount.cend(); ++it)
        if (scope.isEmpty() || scope.contains(it.key()))
            serverOnly += sumOf(it.value(), years);
    // Capped before narrowing: a sum above the int range becomes the largest int instead of
    // wrapping to a wrong, possibly negative count.
    safety.serverOnly = int(std::min<qint64>(serverOnly, std::numeric_limits<int>::max()));
    return safety;
}

// The total is asked for the selected accounts in one query, while the two tables by account cover
// every available account, selected or not. So the total need not equal the sum of the table.
void CorvaneViewModel::refreshIndexedYearCounts()
{
    const QString root = m_mailRootURL;
    const QStringList selected(m_selectedAccountPrefixes.cbegin(), m_selectedAccountPrefixes.cend());
    QStringList prefixes;
    for (const MailDataScanner::MailAccount& account : std::as_const(m_availableAccounts))
        prefixes.append(account.urlPrefix);

    // Carries the three results back as one value, so they are set in the same callback and belong
    // to the same run.
    struct Counts {
        QHash<int, qint64> total;
        QHash<QString, QHash<int, qint64>> byAccount;
        QHash<QString, QHash<int, qint64>> undownloaded;
    };
    // Not kept and not cancelled: two runs may overlap and the last to finish wins.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root, selected, prefixes](StateJobs::JobContext&) {
            Counts counts;
            counts.total = MailDataScanner::indexedYearDistinctCounts(root, selected);
            for (const QString& prefix : prefixes) {
                // One prefix per query, so each answer can be filed under its account.
                counts.byAccount.insert(prefix, MailDataScanner::indexedYearDistinctCounts(root, {prefix}));
                counts.undownloaded.insert(prefix, MailDataScanner::undownloadedYearCounts(root, {prefix}));
            }
            return counts;
        },
        [this](Counts counts) {
            setIndexedYearCounts(counts.total);
            setIndexedYearCountsByAccount(counts.byAccount);
            setUndownloadedYearCountsByAccount(counts.undownloaded);
            // Comes after the setters because the lines are built from the counts just stored.
            writeReconciliationLines();
        });
}

// Sets the index's counts against the scanned messages and the archive candidates: one line for
// the totals, then one for each available account.
void CorvaneViewModel::writeReconciliationLines()
{
    const auto sumCounts = [](const QHash<int, qint64>& counts) {
        qint64 total = 0;
        for (qint64 value : counts)
            total += value;
        return total;
    };
    // Adds up every group that carries the prefix; an account without a group comes out as 0.
    const auto sumYears = [](const QList<AccountYearStatGroup>& groups, const QString& prefix) {
        qint64 total = 0;
        for (const AccountYearStatGroup& group : groups)
            if (group.accountPrefix == prefix)
                for (const YearStat& stat : group.years)
                    total += stat.messageCount;
        return total;
    };
    const qint64 indexedTotal = sumCounts(m_indexedYearCounts);
    qint64 downloadedTotal = 0;
    for (const YearStat& stat : yearStats())
        downloadedTotal += stat.messageCount;
    // indexedOnly does not go below zero: 100 indexed against 120 downloaded is logged as 0, not
    // -20.
    MailDataScanner::appendDiagnosticLine(QStringLiteral("[reconcile] indexedTotal=%1 downloadedTotal(yearStats)=%2 indexedOnly=%3")
                                              .arg(indexedTotal)
                                              .arg(downloadedTotal)
                                              .arg(std::max<qint64>(0, indexedTotal - downloadedTotal)));
    const QList<AccountYearStatGroup> mailGroups = mailAccountYearStats();
    const QList<AccountYearStatGroup> candidateGroups = accountYearStats();
    for (const MailDataScanner::MailAccount& account : std::as_const(m_availableAccounts)) {
        MailDataScanner::appendDiagnosticLine(QStringLiteral("[reconcile] ") + account.emailAddress + QLatin1Char('[')
                                              + account.scheme + QStringLiteral("] indexed=")
                                              + QString::number(sumCounts(m_indexedYearCountsByAccount.value(account.urlPrefix)))
                                              + QStringLiteral(" downloaded=")
                                              + QString::number(sumYears(mailGroups, account.urlPrefix))
                                              + QStringLiteral(" candidate=")
                                              + QString::number(sumYears(candidateGroups, account.urlPrefix)));
    }
}

// Finds one sender's messages in one account, both compared by the keys used for grouping. Until a
// pass has finished for the current list, the local test is skipped, so the answer may include
// messages that have no file here.
QSet<QString> CorvaneViewModel::localMessageIDs(const QString& accountPrefix, const QString& senderKey)
{
    const bool known = m_availabilityToken == m_messagesToken;
    QSet<QString> ids;
    for (const MailMessageRecord& record : std::as_const(m_messages)) {
        // Messages with a missing or empty account identifier share the unclassified key; a caller
        // gets them by passing that key as the prefix.
        const QString key = record.accountIdentifier && !record.accountIdentifier->isEmpty()
            ? *record.accountIdentifier
            : QString::fromLatin1(unclassifiedAccountKey);
        if (key != accountPrefix || spaceSenderParts(record.sender).first != senderKey)
            continue;
        if (known && !m_locallyAvailableIDs.contains(record.id))
            continue;
        ids.insert(record.id);
    }
    return ids;
}
