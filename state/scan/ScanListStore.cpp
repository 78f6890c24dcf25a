// The list the scan-results page shows: the scanned messages that are on this
// Mac, after the user's filters, in the chosen order, with a valid selection.
// The list is built on the user pool from copies of its inputs, so a filter
// change over a hundred thousand messages never holds up the window. Each
// filter, order and the selection signal only when they really changed, and
// the list is published once per rebuild that changed it.
#include "state/scan/ScanListStore.h"

#include "platform/TextCompare.h"

#include "platform/Tasks.h"
#include "state/StoreField.h"

#include <QLocale>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct ListQuery {
    SharedScannedList list;
    // The local ids and years (or the local ids alone).
    SharedAvailability availability;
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
                                                      : QString::fromLatin1(ScanListStore::unclassifiedAccountKey));
}

bool matchesText(const QLocale& locale, const QString& query, const MailMessageRecord& record)
{
    using Platform::lowerCase;
    if (lowerCase(locale, record.subject).contains(query) || lowerCase(locale, record.sender).contains(query)
        || lowerCase(locale, record.recipients).contains(query) || lowerCase(locale, record.mailbox).contains(query))
        return true;
    for (const MailAttachmentRecord& attachment : record.attachments)
        if (lowerCase(locale, attachment.fileName).contains(query))
            return true;
    return false;
}

// `at`: the record's position in the list, or -1 where the availability's
// facts are not kept by position for it.
bool passes(const ListQuery& q, const QLocale& locale, const MailMessageRecord& record, qsizetype at)
{
    const LocalAvailability& availability = *q.availability;
    if (at >= 0 ? !availability.localAt[size_t(at)] : !availability.localIDs.contains(record.id))
        return false;
    if (!matchesAccountFilter(q.filterAccountPrefixes, record))
        return false;
    if (q.minimumAttachmentCount >= 1 && record.attachments.size() < q.minimumAttachmentCount)
        return false;
    if (!q.filterYears.isEmpty() || q.onlyBeforeCutoff) {
        int year = LocalAvailability::noYear;
        if (at >= 0) {
            year = availability.yearAt[size_t(at)];
        } else if (const auto found = availability.years.constFind(record.id); found != availability.years.cend()) {
            year = *found;
        }
        if (year == LocalAvailability::noYear)
            return false;
        if (!q.filterYears.isEmpty() && !q.filterYears.contains(year))
            return false;
        if (q.onlyBeforeCutoff && year > q.yearCutoff)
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

// Positions into the list of the records that pass, in the list order; or
// stopped. The filter runs in batches on the free threads of the pool
// (lower-casing the text fields of every record is the slow part of a search).
// With `firstOnly`, only the first position of that order (none when no
// record passes): the least record, without sorting the others.
Tasks::Stoppable<QList<qsizetype>> filterAndSort(const ListQuery& q, const Tasks::Control& control,
                                                 bool firstOnly = false)
{
    constexpr qsizetype perBatch = 2048;
    const QList<MailMessageRecord>& messages = q.list->messages;
    const qsizetype count = messages.size();
    const qsizetype batches = (count + perBatch - 1) / perBatch;
    std::vector<std::vector<SortEntry>> keptByBatch(static_cast<size_t>(batches));
    const bool byPosition = q.availability->positionsOf(*q.list);
    Tasks::parallelFor(Tasks::userPool(), batches, [&](qsizetype batch) {
        if (control.stopRequested())
            return;
        const QLocale locale;
        std::vector<SortEntry>& kept = keptByBatch[size_t(batch)];
        const qsizetype last = std::min(count, (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i) {
            const MailMessageRecord& record = messages.at(i);
            if (passes(q, locale, record, byPosition ? i : -1))
                kept.push_back(
                    {i, bool(record.date), record.date ? record.date->toMSecsSinceEpoch() : 0, record.messageSize});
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
        return messages.at(a.index).subject < messages.at(b.index).subject;
    };
    const auto bySize = [&](const SortEntry& a, const SortEntry& b) {
        if (a.size != b.size)
            return ascending ? a.size < b.size : a.size > b.size;
        return byDate(a, b);
    };
    if (firstOnly) {
        // The first of the least, as the stable sort would put it first.
        const auto least = q.sortMode == MailSortMode::messageSize
            ? std::min_element(kept.cbegin(), kept.cend(), bySize)
            : std::min_element(kept.cbegin(), kept.cend(), byDate);
        return least == kept.cend() ? QList<qsizetype>() : QList<qsizetype> {least->index};
    }
    if (q.sortMode == MailSortMode::messageSize)
        std::stable_sort(kept.begin(), kept.end(), bySize);
    else
        std::stable_sort(kept.begin(), kept.end(), byDate);
    QList<qsizetype> positions;
    positions.reserve(qsizetype(kept.size()));
    for (const SortEntry& entry : kept)
        positions.append(entry.index);
    return positions;
}

} // namespace

ScanListStore::ScanListStore(int yearCutoff, QObject* parent)
    : QObject(parent)
    , m_yearCutoff(yearCutoff)
{
}

// Running jobs are asked to stop and never waited for; the list frees itself on the pool.
ScanListStore::~ScanListStore() = default;

// ---------------------------------------------------------------------------
// A new list: whoever works from the list lets go of what it knew of the old one

void ScanListStore::takeList(const ScannedListHandOff& handOff)
{
    // The visible list shares the old list; it lets go of it first. A list
    // read back from the scan cache only ever replaces an empty one.
    if (!handOff.restored)
        dropVisibleMessages();
    m_list = handOff.list;
    m_availability = handOff.availability;
    // The previews read go with the list they were read for.
    m_previews.clear();
    emit messagesChanged(handOff);
}

// ---------------------------------------------------------------------------
// Filters, orders and the selection

void ScanListStore::scheduleVisibleMessagesRebuild()
{
    // The writes of one event are rebuilt once, after it. Until then the
    // rebuild counts as work of the store, so whoever waits for the store to
    // settle does not read the list it is about to replace.
    if (m_visibleRebuildScheduled)
        return;
    m_visibleRebuildScheduled = true;
    StateJobs::schedule(this, [](ScanListStore* self) {
        self->m_visibleRebuildScheduled = false;
        self->rebuildVisibleMessages();
    });
}

template <typename T, typename Signal>
bool ScanListStore::publishFilter(T& field, T value, Signal signal)
{
    if (!StoreField::publish(this, field, std::move(value), signal))
        return false;
    scheduleVisibleMessagesRebuild();
    return true;
}

bool ScanListStore::setSearchText(const QString& text)
{
    return publishFilter(m_searchText, text, &ScanListStore::searchTextChanged);
}

bool ScanListStore::setMinimumAttachmentCount(int count)
{
    return publishFilter(m_minimumAttachmentCount, count, &ScanListStore::minimumAttachmentCountChanged);
}

bool ScanListStore::setYearCutoff(int year)
{
    return publishFilter(m_yearCutoff, year, &ScanListStore::yearCutoffChanged);
}

bool ScanListStore::setOnlyBeforeCutoff(bool on)
{
    return publishFilter(m_onlyBeforeCutoff, on, &ScanListStore::onlyBeforeCutoffChanged);
}

bool ScanListStore::setSortMode(MailSortMode mode)
{
    return publishFilter(m_sortMode, mode, &ScanListStore::sortModeChanged);
}

bool ScanListStore::setSortAscending(bool ascending)
{
    return publishFilter(m_sortAscending, ascending, &ScanListStore::sortAscendingChanged);
}

bool ScanListStore::setMigratedFilter(MigratedFilter filter)
{
    return publishFilter(m_migratedFilter, filter, &ScanListStore::migratedFilterChanged);
}

bool ScanListStore::setFilterYears(const QSet<int>& years)
{
    if (years == m_filterYears)
        return false;
    // Deletion safety over the years is current before anyone else hears of
    // them: ScanStore connects it first.
    m_filterYears = years;
    emit filterYearsChanged();
    if (!m_isApplyingHomeScope)
        scheduleVisibleMessagesRebuild();
    return true;
}

bool ScanListStore::setFilterAccountPrefixes(const QSet<QString>& prefixes)
{
    if (prefixes == m_filterAccountPrefixes)
        return false;
    m_filterAccountPrefixes = prefixes;
    emit filterAccountPrefixesChanged();
    if (!m_isApplyingHomeScope)
        scheduleVisibleMessagesRebuild();
    return true;
}

void ScanListStore::applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    // The home page's scope is taken by the candidates in one step; the list
    // keeps what it shows until its next rebuild.
    m_isApplyingHomeScope = true;
    setFilterAccountPrefixes(accountPrefix ? QSet<QString> {*accountPrefix} : QSet<QString>());
    setFilterYears(years);
    m_isApplyingHomeScope = false;
}

bool ScanListStore::setSelectedMessageID(const std::optional<QString>& id)
{
    return StoreField::publish(this, m_selectedMessageID, id, &ScanListStore::selectedMessageIDChanged);
}

MailMessageRecord ScanListStore::withPreview(const MailMessageRecord& record) const
{
    const auto read = m_previews.constFind(record.id);
    return read == m_previews.cend() ? record : record.replacingPreview(*read);
}

std::optional<MailMessageRecord> ScanListStore::selectedMessage() const
{
    if (m_selectedMessageID) {
        const auto found = m_list->positionsByID.constFind(*m_selectedMessageID);
        if (found != m_list->positionsByID.cend())
            return withPreview(m_list->messages.at(*found));
    }
    if (m_visibleMessages.isEmpty())
        return std::nullopt;
    return withPreview(m_visibleMessages.first());
}

// ---------------------------------------------------------------------------
// The list

template <typename Query>
void ScanListStore::copyListFilters(Query& query) const
{
    query.query = QLocale().toLower(m_searchText.trimmed());
    query.archivedMessageIDs = m_archived->messageIDs;
    query.filterAccountPrefixes = m_filterAccountPrefixes;
    query.minimumAttachmentCount = m_minimumAttachmentCount;
    query.filterYears = m_filterYears;
    query.onlyBeforeCutoff = m_onlyBeforeCutoff;
    query.yearCutoff = m_yearCutoff;
    query.migratedFilter = m_migratedFilter;
    query.sortMode = m_sortMode;
    query.sortAscending = m_sortAscending;
}

void ScanListStore::rebuildVisibleMessages()
{
    if (!m_availability->isOf(*m_list))
        emit availabilityWanted();
    ListQuery query;
    copyListFilters(query);
    query.list = m_list;
    query.availability = m_availability;

    const quint64 version = m_list->version;
    StateJobs::start(
        m_jobs, &m_visibleMessagesRebuildTask, Tasks::userPool(),
        [query = std::move(query)](StateJobs::JobContext& job) { return filterAndSort(query, job.control()); },
        [this, version](Tasks::Stoppable<QList<qsizetype>> positions) {
            // A list of messages that have since been replaced is not shown;
            // the replacement brings its own rebuild.
            if (!positions.wasStopped() && version == m_list->version) {
                applyVisibleMessages(std::move(*positions));
                emit visibleMessagesRebuilt();
            }
            // A scan cache write may wait for this rebuild (its slot has let go of it).
            emit visibleMessagesRebuildEnded();
        });
}

ScanListStore::FirstListedSearch ScanListStore::firstListedSearchBeforeYearsKnown(const QSet<QString>& localIDs) const
{
    if (!m_filterYears.isEmpty() || m_onlyBeforeCutoff)
        return {};
    return firstListedSearch(localIDs);
}

ScanListStore::FirstListedSearch ScanListStore::firstListedSearch(const QSet<QString>& localIDs) const
{
    auto query = std::make_shared<ListQuery>();
    copyListFilters(*query);
    query->list = m_list;
    query->availability = ScannedLists::availability(m_list->version, localIDs, {});
    return [query](const Tasks::Control& control) -> Tasks::Stoppable<std::optional<MailMessageRecord>> {
        const Tasks::Stoppable<QList<qsizetype>> positions = filterAndSort(*query, control, true);
        if (positions.wasStopped())
            return Tasks::Stoppable<std::optional<MailMessageRecord>>::stopped();
        if (positions->isEmpty())
            return std::optional<MailMessageRecord>();
        return std::optional<MailMessageRecord>(query->list->messages.at(positions->first()));
    };
}

void ScanListStore::setVisibleMessages(VisibleMessages messages)
{
    // The same positions into the same shared list are the same list; any
    // other list counts as new without comparing a hundred thousand records.
    if (messages.source() == m_visibleMessages.source() && messages.positions() == m_visibleMessages.positions())
        return;
    m_visibleMessages = std::move(messages);
    emit visibleMessagesChanged();
}

void ScanListStore::dropVisibleMessages()
{
    setVisibleMessages({});
    m_visibleMessagesRebuildTask.cancel();
}

void ScanListStore::applyVisibleMessages(QList<qsizetype> positions)
{
    setVisibleMessages(VisibleMessages(m_list, std::move(positions)));
    if (m_selectedMessageID) {
        const auto selected = m_list->positionsByID.constFind(*m_selectedMessageID);
        if (selected != m_list->positionsByID.cend()) {
            if (m_visibleMessages.positions().contains(*selected))
                return;
            // An id held by several records: any of them listed keeps the selection.
            for (const MailMessageRecord& record : std::as_const(m_visibleMessages))
                if (record.id == *m_selectedMessageID)
                    return;
        }
    }
    setSelectedMessageID(m_visibleMessages.isEmpty() ? std::nullopt
                                                     : std::optional<QString>(m_visibleMessages.first().id));
}
