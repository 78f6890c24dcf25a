// What spans the scanned list and the archiving side: the list's scope and
// selection as the candidates follow them, the library's copy of a scanned
// message, the space figures' local messages, and whether the archiving
// figures still follow a change.
#include "state/CrossStoreOperations.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Tasks.h"
#include "platform/Workspace.h"
#include "state/ArchiveCandidates.h"
#include "state/ScanStatistics.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/OriginalMessageFile.h"
#include "state/scan/ScanStore.h"

#include <QPointer>

#include <utility>

void CrossStoreOperations::setSelectedMessageID(const std::optional<QString>& id)
{
    ScanStore& scan = m_stores.scan;
    if (!scan.list().setSelectedMessageID(id) && scan.list().selectedMessageID())
        scan.previews().refreshPreviewIfNeeded(*scan.list().selectedMessageID());
}

void CrossStoreOperations::setFilterAccountPrefixes(const QSet<QString>& prefixes)
{
    // The store rebuilds the list; the candidate count follows the new scope.
    if (!m_stores.scan.list().setFilterAccountPrefixes(prefixes))
        return;
    m_stores.runs.markCandidateCountStale();
    m_stores.runs.refreshCandidateCount();
}

void CrossStoreOperations::applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    ScanStore& scan = m_stores.scan;
    scan.list().applyHomeScope(accountPrefix, years);
    // The candidates take the scope in one step, their count from the statistics.
    m_stores.runs.applyHomeScope(scan.list().filterAccountPrefixes(), years, scan.statistics().accountYearStats());
}

std::optional<ArchivedEntry> CrossStoreOperations::archivedEntry(const MailMessageRecord& record) const
{
    // Messages sharing a content key are archived only as far as the copies
    // of that key cover them: a message the list does not show as archived
    // has no copy to show, whatever its key finds.
    if (!m_stores.join.isArchived(record))
        return std::nullopt;
    return m_stores.library.entryForBaseID(MailEmailArchiver::stableID(record));
}

bool CrossStoreOperations::openOriginalMessage(const MailMessageRecord& record, std::function<void(bool)> done)
{
    const QString id = record.id;
    if (m_originalOpens.contains(id))
        return false;
    m_originalOpens.insert(id);
    emit originalMessageOpenPendingChanged();
    const QPointer<CrossStoreOperations> self(this);
    const auto finish = [self, id, done](bool opened) {
        if (self && self->m_originalOpens.remove(id))
            emit self->originalMessageOpenPendingChanged();
        if (done)
            done(opened);
    };
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [root = m_stores.mailRootURL,
         fileURL = record.fileURL](StateJobs::JobContext& job) -> Tasks::Stoppable<std::optional<QString>> {
            if (job.stopRequested())
                return Tasks::Stoppable<std::optional<QString>>::stopped();
            // The path comes from the scan cache, which anything may have
            // written: only a message file of the mail folder is handed to
            // the desktop.
            std::optional<QString> path;
            Tasks::askingADrive([&] { path = OriginalMessageFile::resolved(root, fileURL); });
            return path;
        },
        [finish](const Tasks::Stoppable<std::optional<QString>>& path) {
            if (!path || !*path) {
                finish(false);
                return;
            }
            Platform::workspace().openFile(**path, finish);
        });
    return true;
}

std::optional<bool> CrossStoreOperations::originalMessageFound(const MailMessageRecord& record) const
{
    if (record.id != m_original.messageID || record.fileURL != m_original.fileURL)
        return std::nullopt;
    return m_original.found;
}

void CrossStoreOperations::lookForSelectedOriginal()
{
    const std::optional<MailMessageRecord> selected = m_stores.scan.list().selectedMessage();
    if (!selected) {
        m_originalTask.cancel();
        m_original = {};
        return;
    }
    if (selected->id == m_original.messageID && selected->fileURL == m_original.fileURL)
        return;
    m_original = {selected->id, selected->fileURL, std::nullopt};
    emit originalMessageFoundChanged();
    StateJobs::start(
        m_jobs, &m_originalTask, Tasks::utilityPool(),
        [root = m_stores.mailRootURL, fileURL = selected->fileURL](StateJobs::JobContext&) {
            return OriginalMessageFile::resolved(root, fileURL).has_value();
        },
        [this](bool found) {
            m_original.found = found;
            emit originalMessageFoundChanged();
        });
}

QSet<QString> CrossStoreOperations::localMessageIDs(const QString& accountPrefix, const QString& senderKey) const
{
    const ScanStore& scan = m_stores.scan;
    const bool known = scan.availability().availabilityKnown();
    const QSet<QString>& local = scan.availability().locallyAvailableIDs();
    QSet<QString> ids;
    for (const MailMessageRecord& record : scan.list().messages()) {
        const QString key = record.accountIdentifier && !record.accountIdentifier->isEmpty()
            ? *record.accountIdentifier
            : QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey);
        if (key != accountPrefix || ScanStatistics::spaceSenderParts(record.sender).first != senderKey)
            continue;
        if (known && !local.contains(record.id))
            continue;
        ids.insert(record.id);
    }
    return ids;
}

// ---------------------------------------------------------------------------
// Whether the archiving figures follow the list

bool CrossStoreOperations::archiveFiguresPending() const
{
    const ScanStore& scan = m_stores.scan;
    // A pass forced by a new library keeps the list's version, yet the sizes it
    // works out are the ones the archiving card shows beside the new count.
    const bool availabilityDue = !scan.list().messages().isEmpty()
        && (!scan.availability().availabilityKnown() || scan.availability().availabilityPassRunning());
    return m_runLibraryDue || availabilityDue || !m_stores.runs.candidatesSettled()
        || !m_stores.runs.archiveCandidateCountReady();
}

void CrossStoreOperations::noteFiguresPending()
{
    const bool pending = archiveFiguresPending();
    // A run's figures stand once everything its library read-back started
    // has been worked out.
    if (!pending)
        m_runFiguresPending = false;
    if (std::exchange(m_figuresPendingShown, pending) != pending)
        emit archiveFiguresPendingChanged();
}

void CrossStoreOperations::noteRunFinished()
{
    // Until the library is read back the figures are those from before the
    // run: the page must not fall back to them.
    m_runLibraryDue = true;
    m_runFiguresPending = true;
    noteFiguresPending();
}

void CrossStoreOperations::noteLibraryPublished()
{
    // The library a run's result waits for is here; what it changes is
    // under way now (or nothing changed).
    if (std::exchange(m_runLibraryDue, false))
        noteFiguresPending();
}

// ---------------------------------------------------------------------------
// Filters the list's changes clear or narrow

void CrossStoreOperations::pruneFilterYears()
{
    ScanStore& scan = m_stores.scan;
    // Nothing to prune in the usual case of no year filter: spare the year
    // statistics of the whole list.
    const QSet<int>& archiveYears = m_stores.runs.archiveFilterYears();
    const QSet<int>& filterYears = scan.list().filterYears();
    if (filterYears.isEmpty() && archiveYears.isEmpty())
        return;
    // The years are those of the list shown: until the store has published
    // them, the prune waits (the store signals the list they belong to).
    m_filterYearPrunePending = scan.statistics().yearStatsListVersion() != scan.list().scanned()->version;
    if (m_filterYearPrunePending)
        return;
    QSet<int> available;
    for (const YearStat& stat : scan.statistics().yearStats())
        available.insert(stat.year);
    if (!filterYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(filterYears).intersect(available);
        if (kept != filterYears)
            scan.list().setFilterYears(kept);
    }
    if (!archiveYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(archiveYears).intersect(available);
        if (kept != archiveYears)
            m_stores.runs.setArchiveFilterYears(kept);
    }
}

void CrossStoreOperations::yearStatsPublished()
{
    if (m_filterYearPrunePending)
        pruneFilterYears();
}

void CrossStoreOperations::prepareFullMailDataRefresh()
{
    ScanStore& scan = m_stores.scan;
    QSet<QString> every;
    for (const MailDataScanner::MailAccount& account : scan.run().availableAccounts())
        every.insert(account.urlPrefix);
    scan.run().setSelectedAccountPrefixes(every);
    setFilterAccountPrefixes({});
    scan.list().setFilterYears({});
    m_stores.runs.setArchiveFilterYears({});
    scan.list().setOnlyBeforeCutoff(false);
    m_stores.runs.setTransferMaxYear(std::nullopt);
}
