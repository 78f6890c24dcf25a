// The list the scan-results page shows: the scanned messages that are on this
// Mac, after the user's filters, in the chosen order, with a valid selection.
// The list is built on the user pool from copies of its inputs, so a filter
// change over a hundred thousand messages never holds up the window. Each
// filter, order and the selection signal only when they really changed, and
// the list is published once per rebuild that changed it.
#include "state/scan/ScanStore.h"

#include "mailstore/BodyPreviews.h"
#include "platform/Tasks.h"
#include "state/StoreField.h"

#include <QLocale>

#include <algorithm>
#include <utility>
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
                                                      : QString::fromLatin1(ScanStore::unclassifiedAccountKey));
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

// ---------------------------------------------------------------------------
// Filters, orders and the selection

void ScanStore::scheduleVisibleMessagesRebuild()
{
    // The writes of one event are rebuilt once, after it. Until then the
    // rebuild counts as work of the store, so whoever waits for the store to
    // settle does not read the list it is about to replace.
    if (m_visibleRebuildScheduled)
        return;
    m_visibleRebuildScheduled = true;
    StateJobs::schedule(this, [](ScanStore* self) {
        self->m_visibleRebuildScheduled = false;
        self->rebuildVisibleMessages();
    });
}

template <typename T, typename Signal>
bool ScanStore::publishFilter(T& field, T value, Signal signal)
{
    if (!StoreField::publish(this, field, std::move(value), signal))
        return false;
    scheduleVisibleMessagesRebuild();
    return true;
}

bool ScanStore::setSearchText(const QString& text)
{
    return publishFilter(m_searchText, text, &ScanStore::searchTextChanged);
}

bool ScanStore::setMinimumAttachmentCount(int count)
{
    return publishFilter(m_minimumAttachmentCount, count, &ScanStore::minimumAttachmentCountChanged);
}

bool ScanStore::setYearCutoff(int year)
{
    return publishFilter(m_yearCutoff, year, &ScanStore::yearCutoffChanged);
}

bool ScanStore::setOnlyBeforeCutoff(bool on)
{
    return publishFilter(m_onlyBeforeCutoff, on, &ScanStore::onlyBeforeCutoffChanged);
}

bool ScanStore::setSortMode(MailSortMode mode)
{
    return publishFilter(m_sortMode, mode, &ScanStore::sortModeChanged);
}

bool ScanStore::setSortAscending(bool ascending)
{
    return publishFilter(m_sortAscending, ascending, &ScanStore::sortAscendingChanged);
}

bool ScanStore::setMigratedFilter(MigratedFilter filter)
{
    return publishFilter(m_migratedFilter, filter, &ScanStore::migratedFilterChanged);
}

bool ScanStore::setFilterYears(const QSet<int>& years)
{
    if (years == m_filterYears)
        return false;
    // Deletion safety over the years is current before anyone hears of them.
    m_filterYears = years;
    republishDeletionSafety();
    emit filterYearsChanged();
    if (!m_isApplyingHomeScope)
        scheduleVisibleMessagesRebuild();
    return true;
}

bool ScanStore::setFilterAccountPrefixes(const QSet<QString>& prefixes)
{
    if (prefixes == m_filterAccountPrefixes)
        return false;
    m_filterAccountPrefixes = prefixes;
    republishDeletionSafety();
    emit filterAccountPrefixesChanged();
    if (!m_isApplyingHomeScope)
        scheduleVisibleMessagesRebuild();
    return true;
}

void ScanStore::applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    // The home page's scope is taken by the candidates in one step; the list
    // keeps what it shows until its next rebuild.
    m_isApplyingHomeScope = true;
    setFilterAccountPrefixes(accountPrefix ? QSet<QString>{*accountPrefix} : QSet<QString>());
    setFilterYears(years);
    m_isApplyingHomeScope = false;
}

bool ScanStore::setSelectedMessageID(const std::optional<QString>& id)
{
    return StoreField::publish(this, m_selectedMessageID, id, &ScanStore::selectedMessageIDChanged);
}

bool ScanStore::messageMatchesAccountFilter(const MailMessageRecord& record) const
{
    return matchesAccountFilter(m_filterAccountPrefixes, record);
}

std::optional<MailMessageRecord> ScanStore::selectedMessage() const
{
    if (m_selectedMessageID) {
        const auto found = m_positionByID.constFind(*m_selectedMessageID);
        if (found != m_positionByID.cend())
            return m_messages.at(*found);
    }
    if (m_visibleMessages.isEmpty())
        return std::nullopt;
    return m_visibleMessages.first();
}

// ---------------------------------------------------------------------------
// The list

template <typename Query>
void ScanStore::copyListFilters(Query& query) const
{
    query.query = QLocale().toLower(m_searchText.trimmed());
    query.archivedMessageIDs = m_archivedMessageIDs;
    query.filterAccountPrefixes = m_filterAccountPrefixes;
    query.minimumAttachmentCount = m_minimumAttachmentCount;
    query.filterYears = m_filterYears;
    query.onlyBeforeCutoff = m_onlyBeforeCutoff;
    query.yearCutoff = m_yearCutoff;
    query.migratedFilter = m_migratedFilter;
    query.sortMode = m_sortMode;
    query.sortAscending = m_sortAscending;
}

void ScanStore::rebuildVisibleMessages()
{
    if (m_availabilityToken != m_messagesToken)
        refreshAvailability(false);
    ListQuery query;
    copyListFilters(query);
    query.messages = m_messages;
    query.locallyAvailableIDs = m_locallyAvailableIDs;
    query.messageYearByID = m_messageYearByID;

    const int token = m_messagesToken;
    StateJobs::start(
        m_jobs, &m_visibleMessagesRebuildTask, Tasks::userPool(),
        [query = std::move(query)](StateJobs::JobContext& job) { return filterAndSort(query, job.control()); },
        [this, token](Tasks::Stoppable<QList<qsizetype>> positions) {
            // A list of messages that have since been replaced is not shown;
            // the replacement brings its own rebuild.
            if (!positions.wasStopped() && token == m_messagesToken) {
                applyVisibleMessages(std::move(*positions));
                emit visibleMessagesRebuilt();
            }
            // A scan cache write may wait for this rebuild (its slot has let go of it).
            writeScanCacheIfDue();
        });
}

void ScanStore::prefetchFirstPreview()
{
    dropPreviewPrefetch();
    // A year filter needs the years only the pass works out.
    if (!m_scanTestedLocalIDs || m_scanTestedLocalIDs->first != m_messagesToken || !m_filterYears.isEmpty()
        || m_onlyBeforeCutoff)
        return;
    ListQuery query;
    copyListFilters(query);
    query.messages = m_messages;
    query.locallyAvailableIDs = m_scanTestedLocalIDs->second;
    m_previewPrefetch.emplace();
    const int generation = m_previewPrefetchGeneration;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [query = std::move(query), generation](StateJobs::JobContext& job) {
            PreviewPrefetch fetched;
            const Tasks::Stoppable<QList<qsizetype>> positions = filterAndSort(query, job.control());
            if (positions.wasStopped() || positions->isEmpty())
                return fetched;
            const MailMessageRecord& first = query.messages.at(positions->first());
            if (!MailDataScanner::previewLooksCorrupt(first.preview))
                return fetched;
            // Known before it is read, so the selection's request waits for this read.
            job.post<ScanStore>([generation, id = first.id](ScanStore* self) {
                if (generation == self->m_previewPrefetchGeneration && self->m_previewPrefetch)
                    self->m_previewPrefetch->id = id;
            });
            fetched.id = first.id;
            fetched.text = readPreview(first.allMessageFileURLs());
            return fetched;
        },
        [this, generation](PreviewPrefetch fetched) { applyPreviewPrefetch(generation, std::move(fetched)); });
}

void ScanStore::setVisibleMessages(VisibleMessages messages)
{
    // The same positions into the same shared list are the same list; any
    // other list counts as new without comparing a hundred thousand records.
    if (messages.source().constData() == m_visibleMessages.source().constData()
        && messages.positions() == m_visibleMessages.positions())
        return;
    m_visibleMessages = std::move(messages);
    emit visibleMessagesChanged();
}

void ScanStore::dropVisibleMessages()
{
    setVisibleMessages({});
    m_visibleMessagesRebuildTask.cancel();
}

void ScanStore::applyVisibleMessages(QList<qsizetype> positions)
{
    setVisibleMessages(VisibleMessages(m_messages, std::move(positions)));
    if (m_selectedMessageID) {
        const auto selected = m_positionByID.constFind(*m_selectedMessageID);
        if (selected != m_positionByID.cend()) {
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
