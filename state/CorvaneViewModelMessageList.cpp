// The list the scan-results page shows: the scanned messages that are on this
// Mac, after the user's filters, in the chosen order, with a valid selection.
// The list is built on the user pool from copies of its inputs, so a filter
// change over a hundred thousand messages never holds up the window.
#include "state/CorvaneViewModel.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Tasks.h"
#include "platform/Workspace.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

struct ListQuery {
    QList<MailMessageRecord> messages;
    QSet<QString> locallyAvailableIDs;
    QHash<QString, int> messageYearByID;
    QSet<QString> archivedMessageIDs;
    QSet<QString> filterAccountPrefixes;
    int minimumAttachmentCount = 0;
    QSet<int> filterYears;
    bool onlyBeforeCutoff = false;
    int yearCutoff = 0;
    MigratedFilter migratedFilter = MigratedFilter::all;
    QString query; // trimmed and lower-cased; empty: no text filter
    MailSortMode sortMode = MailSortMode::newest;
    bool sortAscending = false;
};

bool matchesAccountFilter(const QSet<QString>& prefixes, const MailMessageRecord& record)
{
    if (prefixes.isEmpty())
        return true;
    return prefixes.contains(record.accountIdentifier ? *record.accountIdentifier
                                                      : QString::fromLatin1(CorvaneViewModel::unclassifiedAccountKey));
}

bool matchesText(const QLocale& locale, const QString& query, const MailMessageRecord& record)
{
    if (locale.toLower(record.subject).contains(query) || locale.toLower(record.sender).contains(query)
        || locale.toLower(record.recipients).contains(query) || locale.toLower(record.mailbox).contains(query))
        return true;
    for (const MailAttachmentRecord& attachment : record.attachments)
        if (locale.toLower(attachment.fileName).contains(query))
            return true;
    return false;
}

bool passes(const ListQuery& q, const QLocale& locale, const MailMessageRecord& record)
{
    if (!q.locallyAvailableIDs.contains(record.id))
        return false;
    if (!matchesAccountFilter(q.filterAccountPrefixes, record))
        return false;
    if (q.minimumAttachmentCount >= 1 && record.attachments.size() < q.minimumAttachmentCount)
        return false;
    if (!q.filterYears.isEmpty() || q.onlyBeforeCutoff) {
        const auto year = q.messageYearByID.constFind(record.id);
        if (year == q.messageYearByID.cend())
            return false;
        if (!q.filterYears.isEmpty() && !q.filterYears.contains(*year))
            return false;
        if (q.onlyBeforeCutoff && *year > q.yearCutoff)
            return false;
    }
    if (q.migratedFilter == MigratedFilter::notMigrated && q.archivedMessageIDs.contains(record.id))
        return false;
    if (q.migratedFilter == MigratedFilter::onlyMigrated && !q.archivedMessageIDs.contains(record.id))
        return false;
    return q.query.isEmpty() || matchesText(locale, q.query, record);
}

// The sort keys of one kept record, taken once so the sort compares numbers.
struct SortEntry {
    qsizetype index = 0;
    bool dated = false;
    qint64 msecs = 0;
    qint64 size = 0;
};

// Positions into q.messages of the records that pass, in the list order; or
// stopped. The filter runs in batches on the free threads of the pool
// (lower-casing the text fields of every record is the slow part of a search).
Tasks::Stoppable<QList<qsizetype>> filterAndSort(const ListQuery& q, const Tasks::Control& control)
{
    constexpr qsizetype perBatch = 2048;
    const qsizetype count = q.messages.size();
    const qsizetype batches = (count + perBatch - 1) / perBatch;
    std::vector<std::vector<SortEntry>> keptByBatch(static_cast<size_t>(batches));
    Tasks::parallelFor(Tasks::userPool(), batches, [&](qsizetype batch) {
        if (control.stopRequested())
            return;
        const QLocale locale;
        std::vector<SortEntry>& kept = keptByBatch[size_t(batch)];
        const qsizetype last = std::min(count, (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i) {
            const MailMessageRecord& record = q.messages.at(i);
            if (passes(q, locale, record))
                kept.push_back({i, bool(record.date), record.date ? record.date->toMSecsSinceEpoch() : 0, record.messageSize});
        }
    });
    if (control.stopRequested())
        return Tasks::Stoppable<QList<qsizetype>>::stopped();
    std::vector<SortEntry> kept;
    size_t total = 0;
    for (const auto& batch : keptByBatch)
        total += batch.size();
    kept.reserve(total);
    for (const auto& batch : keptByBatch)
        kept.insert(kept.end(), batch.cbegin(), batch.cend());

    const bool ascending = q.sortAscending;
    const auto byDate = [&](const SortEntry& a, const SortEntry& b) {
        if (a.dated && b.dated && a.msecs != b.msecs)
            return ascending ? a.msecs < b.msecs : a.msecs > b.msecs;
        if (a.dated != b.dated)
            return a.dated;
        return q.messages.at(a.index).subject < q.messages.at(b.index).subject;
    };
    if (q.sortMode == MailSortMode::messageSize) {
        std::stable_sort(kept.begin(), kept.end(), [&](const SortEntry& a, const SortEntry& b) {
            if (a.size != b.size)
                return ascending ? a.size < b.size : a.size > b.size;
            return byDate(a, b);
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), byDate);
    }
    QList<qsizetype> positions;
    positions.reserve(qsizetype(kept.size()));
    for (const SortEntry& entry : kept)
        positions.append(entry.index);
    return positions;
}

} // namespace

bool CorvaneViewModel::compareByDate(const MailMessageRecord& a, const MailMessageRecord& b, bool ascending)
{
    if (a.date && b.date && *a.date != *b.date)
        return ascending ? *a.date < *b.date : *a.date > *b.date;
    if (bool(a.date) != bool(b.date))
        return bool(a.date);
    return a.subject < b.subject;
}

void CorvaneViewModel::rebuildVisibleMessages()
{
    ListQuery query;
    query.query = QLocale().toLower(m_searchText.trimmed());
    if (m_scan->availabilityToken() != m_scan->messagesToken())
        m_scan->refreshAvailability(false);
    query.messages = m_scan->messages();
    query.locallyAvailableIDs = m_scan->locallyAvailableIDs();
    query.messageYearByID = m_scan->messageYears();
    query.archivedMessageIDs = m_join->archivedMessageIDs();
    query.filterAccountPrefixes = m_filterAccountPrefixes;
    query.minimumAttachmentCount = m_minimumAttachmentCount;
    query.filterYears = m_filterYears;
    query.onlyBeforeCutoff = m_onlyBeforeCutoff;
    query.yearCutoff = m_yearCutoff;
    query.migratedFilter = m_migratedFilter;
    query.sortMode = m_sortMode;
    query.sortAscending = m_sortAscending;

    const int token = m_scan->messagesToken();
    StateJobs::start(
        m_jobs, &m_visibleMessagesRebuildTask, Tasks::userPool(),
        [query = std::move(query)](StateJobs::JobContext& job) { return filterAndSort(query, job.control()); },
        [this, token](Tasks::Stoppable<QList<qsizetype>> positions) {
            // A list of messages that have since been replaced is not shown;
            // the replacement brings its own rebuild.
            if (positions.wasStopped() || token != m_scan->messagesToken())
                return;
            applyVisibleMessages(std::move(*positions));
        });
}

void CorvaneViewModel::applyVisibleMessages(QList<qsizetype> positions)
{
    setVisibleMessages(VisibleMessages(m_scan->messages(), std::move(positions)));
    if (m_selectedMessageID) {
        const auto selected = m_scan->positionsByID().constFind(*m_selectedMessageID);
        if (selected != m_scan->positionsByID().cend()) {
            if (m_visibleMessages.positions().contains(*selected))
                return;
            // An id held by several records: any of them listed keeps the selection.
            for (const MailMessageRecord& record : std::as_const(m_visibleMessages))
                if (record.id == *m_selectedMessageID)
                    return;
        }
    }
    setSelectedMessageID(m_visibleMessages.isEmpty() ? std::nullopt : std::optional<QString>(m_visibleMessages.first().id));
}

std::optional<MailMessageRecord> CorvaneViewModel::selectedMessage() const
{
    if (m_selectedMessageID) {
        const auto found = m_scan->positionsByID().constFind(*m_selectedMessageID);
        if (found != m_scan->positionsByID().cend())
            return m_scan->messages().at(*found);
    }
    if (m_visibleMessages.isEmpty())
        return std::nullopt;
    return m_visibleMessages.first();
}

bool CorvaneViewModel::hasScanDisplayData() const
{
    return !m_scan->messages().isEmpty() || !m_scan->accountYearStats().isEmpty() || !m_scan->localYearStats().isEmpty()
        || m_summary.scannedMessages > 0;
}

bool CorvaneViewModel::messageMatchesActiveAccountFilter(const MailMessageRecord& record) const
{
    return matchesAccountFilter(m_filterAccountPrefixes, record);
}

MailScanSummary CorvaneViewModel::makeSummary(const QList<MailMessageRecord>& records, int scannedCount)
{
    MailScanSummary summary;
    summary.scannedMessages = scannedCount;
    summary.matchedMessages = int(records.size());
    std::optional<qint64> newest;
    std::optional<qint64> oldest;
    for (const MailMessageRecord& record : records) {
        if (!record.attachments.isEmpty())
            ++summary.attachmentMessages;
        summary.attachments += int(record.attachments.size());
        summary.bytes += record.messageSize;
        for (const MailAttachmentRecord& attachment : record.attachments)
            summary.attachmentBytes += attachment.estimatedSize.value_or(0);
        if (record.date) {
            const qint64 at = record.date->toMSecsSinceEpoch();
            if (!newest || at > *newest) {
                newest = at;
                summary.newestDate = record.date;
            }
            if (!oldest || at < *oldest) {
                oldest = at;
                summary.oldestDate = record.date;
            }
        }
    }
    return summary;
}

void CorvaneViewModel::applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    m_isApplyingHomeScope = true;
    setFilterAccountPrefixes(accountPrefix ? QSet<QString>{*accountPrefix} : QSet<QString>());
    setFilterYears(years);
    m_isApplyingHomeScope = false;
    // The candidates take the scope in one step, their count from the statistics.
    m_runs->applyHomeScope(m_filterAccountPrefixes, years, m_scan->accountYearStats());
}

void CorvaneViewModel::pruneFilterYears()
{
    // Nothing to prune in the usual case of no year filter: spare the year
    // statistics of the whole list.
    const QSet<int>& archiveYears = m_runs->archiveFilterYears();
    if (m_filterYears.isEmpty() && archiveYears.isEmpty())
        return;
    // The years are those of the list shown: until the store has published
    // them, the prune waits (the store signals the list they belong to).
    m_filterYearPrunePending = m_scan->yearStatsToken() != m_scan->messagesToken();
    if (m_filterYearPrunePending)
        return;
    QSet<int> available;
    for (const YearStat& stat : m_scan->yearStats())
        available.insert(stat.year);
    if (!m_filterYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(m_filterYears).intersect(available);
        if (kept != m_filterYears)
            setFilterYears(kept);
    }
    if (!archiveYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(archiveYears).intersect(available);
        if (kept != archiveYears)
            setArchiveFilterYears(kept);
    }
}

QHash<QString, qsizetype> CorvaneViewModel::messagePositions(const QList<MailMessageRecord>& messages)
{
    return ScanStore::positionsOf(messages);
}

void CorvaneViewModel::openOriginalMessage(const MailMessageRecord& record) const
{
    (void)Platform::workspace().openFile(record.fileURL);
}
