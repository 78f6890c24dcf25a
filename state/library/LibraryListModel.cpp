/*
 * Turns the store's index, filters and search matches into a flat list of rows in which messages
 * are grouped by thread and open threads show their messages below a header. A change of input
 * ends in rebuild(), which recomputes the visible entries and groups and then lays the rows;
 * opening or closing a thread instead patches the row bookkeeping in place. Search text passes
 * through a delay, then an asynchronous search, then applySearchResult(), and a generation counter
 * discards calls and answers that newer text has overtaken. Selection is held as entry ids, not
 * rows, so it survives rebuilds.
 */
#include "state/library/LibraryListModel.h"

#include "state/library/LibraryStore.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Holds at most one pending call, run once from the event loop when the timer runs out.
class TimerSearchDelay final : public LibrarySearchDelay {
public:
    TimerSearchDelay()
    {
        m_timer.setSingleShot(true);
        // The lambda may capture this without a context object because the timer is a member: the
        // connection ends with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            // The call is moved out of the member before it runs, so it may itself call start() or
            // cancel() without destroying the function that is executing.
            std::function<void()> fire = std::exchange(m_fire, {});
            if (fire)
                fire();
        });
    }
    void start(int milliseconds, std::function<void()> fire) override
    {
        // Starting a running QTimer restarts it, so each new call both replaces the pending one
        // and begins the full wait again.
        m_fire = std::move(fire);
        m_timer.start(milliseconds);
    }
    void cancel() override
    {
        m_timer.stop();
        // Dropping the function also releases whatever it captured, not just the timer's tick.
        m_fire = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

// One shared empty index stands in for "no index", so m_index is never null and the methods can
// use it unchecked. As it is the same object each time, setting a null index twice is seen as no
// change.
const std::shared_ptr<const ArchiveLibraryIndex>& emptyIndex()
{
    static const std::shared_ptr<const ArchiveLibraryIndex> empty = std::make_shared<const ArchiveLibraryIndex>();
    return empty;
}

} // namespace

LibraryListModel::LibraryListModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_index(emptyIndex())
    , m_delay(std::make_unique<TimerSearchDelay>())
{
}

// The model owns the delay, so with the built-in timer a waiting call dies with the model. That is
// why that call may capture this plainly, while a search answer, which can come later, goes
// through a QPointer.
LibraryListModel::~LibraryListModel() = default;

void LibraryListModel::attach(LibraryStore& store)
{
    // Captures the store itself by reference, so the copy kept in the slots below stays usable
    // after this call, for as long as the store lives.
    auto filtersOf = [&store]() {
        return LibraryFilters{store.libraryLocationFilter(), store.libraryAccountFilter(), store.libraryMailboxFilter()};
    };
    // Filters go in before the index: the real index is then laid out once, and the first entry
    // picked by setIndex() comes from the filtered list rather than the whole one.
    setFilters(filtersOf());
    setIndex(store.libraryIndex());
    LibraryStore* source = &store;
    setSearchFunction([source](const QString& query, std::function<void(QSet<QString>)> done) {
        source->searchArchive(query, std::move(done));
    });
    auto followFilters = [this, filtersOf]() { setFilters(filtersOf()); };
    connect(&store, &LibraryStore::libraryLocationFilterChanged, this, followFilters);
    connect(&store, &LibraryStore::libraryAccountFilterChanged, this, followFilters);
    connect(&store, &LibraryStore::libraryMailboxFilterChanged, this, followFilters);
    connect(&store, &LibraryStore::libraryIndexChanged, this, [this, source]() { setIndex(source->libraryIndex()); });
    // Every library load opens the locations' search databases afresh.
    connect(&store, &LibraryStore::bodyIndexEpochChanged, this, &LibraryListModel::searchAgain);
}

// Swaps in a newly published index and rebuilds. The shown entry is kept by id, and one is chosen
// only when none was set.
void LibraryListModel::setIndex(std::shared_ptr<const ArchiveLibraryIndex> index)
{
    if (!index)
        index = emptyIndex();
    // Compares the pointers, not the contents: a new index object with equal entries still causes
    // a rebuild.
    if (index == m_index)
        return;
    const int oldCount = m_index->count();
    m_index = std::move(index);
    // With an equal count the multi-selection and its anchor are kept; another count drops them.
    if (m_index->count() != oldCount)
        clearLibrarySelection();
    rebuild();
    selectFirstVisibleIfNeeded();
}

// A real change drops the multi-selection but leaves m_selectedID, even if the new filters hide
// that entry; selectedEntry() then falls back to the first visible one.
void LibraryListModel::setFilters(const LibraryFilters& filters)
{
    if (filters == m_filters)
        return;
    m_filters = filters;
    clearLibrarySelection();
    rebuild();
}

void LibraryListModel::setSearchFunction(SearchFunction search)
{
    m_search = std::move(search);
}

// A call waiting in the old delay is cancelled, not carried over to the new one.
void LibraryListModel::setSearchDelay(std::unique_ptr<LibrarySearchDelay> delay)
{
    if (m_delay)
        m_delay->cancel();
    m_delay = std::move(delay);
}

void LibraryListModel::setSearchText(const QString& typed)
{
    // The capped text is compared untrimmed, so an added space counts as an edit and restarts the
    // wait, although the query sent to the search is trimmed.
    const QString text = LibraryList::cappedSearchQuery(typed);
    if (text == m_searchText)
        return;
    m_searchText = text;
    const QString query = text.trimmed();
    // Makes every earlier delayed call and unanswered search stale. For example, if "ab" was sent
    // at generation 1 and "abc" is typed, the generation becomes 2 and the answer for "ab" is
    // ignored when it arrives.
    ++m_searchGeneration;
    // Text of spaces alone also ends the search: no matches object at all means the list is
    // unfiltered by search, without waiting for the delay.
    if (query.isEmpty()) {
        if (m_delay)
            m_delay->cancel();
        applySearchResult(QString(), std::nullopt);
        emit searchChanged();
        return;
    }
    emit searchChanged();
    const quint64 generation = m_searchGeneration;
    m_delay->start(searchDelayMilliseconds, [this, query, generation]() {
        // A second guard beside the delay's own replacement: a call that still fires after newer
        // text does nothing.
        if (generation == m_searchGeneration)
            runSearch(query);
    });
}

void LibraryListModel::searchAgain()
{
    // When the trimmed text differs from the query in force, newer text is waiting and its own
    // search will read the fresh data. With "foo" in force and "foo " typed, the two are equal, so
    // the search runs now and the waiting call is cancelled below.
    if (m_debouncedQuery.isEmpty() || m_searchText.trimmed() != m_debouncedQuery)
        return;
    // An answer still under way was asked of what is now stale.
    ++m_searchGeneration;
    if (m_delay)
        m_delay->cancel();
    runSearch(m_debouncedQuery);
}

// Puts the query in force before its answer is known. Until the answer comes, debouncedQuery() is
// already the new text while the matches and rows are still the previous ones.
void LibraryListModel::runSearch(const QString& query)
{
    if (m_debouncedQuery != query) {
        m_debouncedQuery = query;
        clearLibrarySelection();
        emit searchChanged();
    }
    const quint64 generation = m_searchGeneration;
    // The answer may come after the model is gone or after newer text; both are checked before
    // anything is touched. The query is captured by value because the argument can be a reference
    // to m_debouncedQuery itself.
    QPointer<LibraryListModel> self(this);
    auto done = [self, query, generation](QSet<QString> ids) {
        if (!self || generation != self->m_searchGeneration)
            return;
        self->applySearchResult(query, std::move(ids));
    };
    // Without a search function the answer is an empty set, which means "nothing matched", unlike
    // nullopt, which means "no search".
    if (m_search)
        m_search(query, std::move(done));
    else
        done({});
}

void LibraryListModel::applySearchResult(const QString& query, std::optional<QSet<QString>> matchedIDs)
{
    // After runSearch() the query is already in force and the selection already cleared, so this
    // is true only when the search is ended or a result for another query is applied directly.
    const bool queryChanged = query != m_debouncedQuery;
    m_debouncedQuery = query;
    m_matchedIDs = std::move(matchedIDs);
    if (queryChanged)
        clearLibrarySelection();
    rebuild();
    emit searchChanged();
    // The rebuilt list starts at its top: the shown message is brought back
    // into view where it still stands (in the whole list once the search is
    // cleared); else the first match is shown and brought into view.
    const int selected = m_selectedID ? m_index->position(*m_selectedID) : -1;
    // After a cleared search the entry need only exist in the index; if the filters hide its whole
    // thread, scrollToEntry() finds no row and asks for nothing.
    if (selected >= 0 && (!m_matchedIDs || m_visible.contains(selected))) {
        scrollToEntry(*m_selectedID);
        return;
    }
    // Ending a search never picks a new entry here, so the shown one stays as it was, or stays
    // unset.
    if (!m_matchedIDs)
        return;
    // A search without matches unsets the shown entry; otherwise the first visible entry becomes
    // the shown one and is scrolled to.
    setSelectedID(m_visible.isEmpty() ? std::nullopt : std::optional<QString>(m_index->entryIDs.at(m_visible.constFirst())));
}

void LibraryListModel::setSortAscending(bool ascending)
{
    if (ascending == m_sortAscending)
        return;
    m_sortAscending = ascending;
    rebuild();
    emit sortAscendingChanged();
}

// Resets the whole model, so views drop their row state. The visible entries are computed first
// because the grouping takes them as input. Open threads stay open, as they are remembered by key
// and not by position.
void LibraryListModel::rebuild()
{
    beginResetModel();
    m_visible = LibraryList::entries(*m_index, m_filters, m_matchedIDs, m_sortAscending);
    m_groups = LibraryList::subjectGroups(*m_index, m_filters, m_matchedIDs, m_sortAscending, m_visible);
    layRows();
    endResetModel();
    emit visibleEntriesChanged();
}

// Derives the row bookkeeping from the groups and open keys. With groups of 1, 3, 1 and 2 messages
// and the second and fourth open, m_openGroups is {1, 3}, m_memberRowsBefore is {0, 3} and
// m_rowCount is 4 + 5 = 9.
void LibraryListModel::layRows()
{
    m_openGroups.clear();
    m_memberRowsBefore.clear();
    int members = 0;
    // Nothing open, nothing to walk: the rows are the groups.
    if (!m_expandedSubjects.isEmpty()) {
        for (int g = 0; g < int(m_groups.size()); ++g) {
            const LibrarySubjectGroup& group = m_groups.at(g);
            // A remembered key whose thread now has one visible message opens nothing, but it is
            // kept and applies again when the thread grows.
            if (group.count() > 1 && m_expandedSubjects.contains(group.key)) {
                m_openGroups.append(g);
                m_memberRowsBefore.append(members);
                members += group.count();
            }
        }
    }
    m_rowCount = int(m_groups.size()) + members;
}

// The rows a group adds when open. A header is extra to its messages, so a thread of 3 adds 3
// rows, not 2.
int LibraryListModel::memberRows(int group) const
{
    const LibrarySubjectGroup& g = m_groups.at(group);
    return g.count() > 1 ? g.count() : 0;
}

// Relies on m_openGroups being in ascending order. For an open group the result is its own index
// in that list; for a closed one it is where it would be inserted.
qsizetype LibraryListModel::openBefore(int group) const
{
    return std::lower_bound(m_openGroups.cbegin(), m_openGroups.cend(), group) - m_openGroups.cbegin();
}

int LibraryListModel::headerRow(int group) const
{
    const qsizetype open = openBefore(group);
    // Past the last open thread, all member rows lie above, and their number is the row count less
    // one row per group. With open groups {1, 3} holding 3 and 2 messages, group 2 has 3 member
    // rows before it and stands at row 5.
    const int membersBefore
        = open < m_openGroups.size() ? m_memberRowsBefore.at(open) : m_rowCount - int(m_groups.size());
    return group + membersBefore;
}

// Maps a row to its group and entry by binary search over the open threads, whose header rows
// ascend. The row must lie within 0 and m_rowCount - 1; callers check that.
LibraryListModel::Row LibraryListModel::rowAt(int row) const
{
    // The last open thread whose header is at or above the row.
    qsizetype low = 0;
    qsizetype high = m_openGroups.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (m_openGroups.at(middle) + m_memberRowsBefore.at(middle) <= row)
            low = middle + 1;
        else
            high = middle;
    }
    int group = row;
    if (low > 0) {
        const qsizetype open = low - 1;
        const int opened = m_openGroups.at(open);
        const int header = opened + m_memberRowsBefore.at(open);
        const int members = memberRows(opened);
        if (row == header)
            return {RowKind::threadHeader, opened, m_groups.at(opened).latest};
        if (row <= header + members)
            return {RowKind::threadMember, opened, m_groups.at(opened).entries.at(row - header - 1)};
        // Below the open thread's messages only closed groups follow, so taking away the member
        // rows so far gives the group number. With thread 1 open with 3 messages at rows 1 to 4,
        // row 5 is group 5 - (0 + 3) = 2.
        group = row - (m_memberRowsBefore.at(open) + members);
    }
    const LibrarySubjectGroup& closed = m_groups.at(group);
    if (closed.count() == 1)
        return {RowKind::single, group, closed.entries.constFirst()};
    return {RowKind::threadHeader, group, closed.latest};
}

// Opens or closes a thread with row insertions or removals instead of a reset, so views can keep
// their scroll position and other rows.
void LibraryListModel::toggleThread(const QString& groupKey)
{
    const bool open = !m_expandedSubjects.contains(groupKey);
    const int header = rowOfGroup(groupKey);
    const bool shown = header >= 0 && rowAt(header).kind == RowKind::threadHeader;
    // A thread that is filtered out, or has a single message, has no member rows to add or remove;
    // only its key is changed, to take effect at the next layRows().
    if (!shown) {
        if (open)
            m_expandedSubjects.insert(groupKey);
        else
            m_expandedSubjects.remove(groupKey);
        return;
    }
    const int group = rowAt(header).group;
    const int count = memberRows(group);
    // Taken before the lists change, and right for both ways: the insertion point when opening,
    // the thread's own entry when closing.
    const qsizetype at = openBefore(group);
    if (open) {
        // Qt requires the begin call before the data changes and the end call after it, so the
        // three members and the row count must all change between the two.
        beginInsertRows({}, header + 1, header + count);
        m_expandedSubjects.insert(groupKey);
        m_openGroups.insert(at, group);
        // A header's row is its group number plus the member rows above it, so the difference is
        // the value to store.
        m_memberRowsBefore.insert(at, header - group);
        for (qsizetype later = at + 1; later < m_memberRowsBefore.size(); ++later)
            m_memberRowsBefore[later] += count;
        m_rowCount += count;
        endInsertRows();
    } else {
        beginRemoveRows({}, header + 1, header + count);
        m_expandedSubjects.remove(groupKey);
        m_openGroups.remove(at);
        m_memberRowsBefore.remove(at);
        // After the removal, index at is already the next open thread. Closing a thread of 3 turns
        // a following value of 3 into 0.
        for (qsizetype later = at; later < m_memberRowsBefore.size(); ++later)
            m_memberRowsBefore[later] -= count;
        m_rowCount -= count;
        endRemoveRows();
    }
    // The header keeps its row, as only rows below it moved. Its highlight is sent too because an
    // open and a closed header follow different rules in data().
    const QModelIndex changed = index(header);
    emit dataChanged(changed, changed, {threadExpandedRole, highlightedRole});
}

void LibraryListModel::clearLibrarySelection()
{
    // Stays silent when there is nothing to clear, so callers may call it freely.
    if (m_librarySelectedIDs.isEmpty() && !m_libraryAnchorID)
        return;
    m_librarySelectedIDs.clear();
    m_libraryAnchorID.reset();
    highlightsChanged();
    emit selectionChanged();
}

// Selection changes can touch rows anywhere, so the whole range is announced, limited to the one
// role.
void LibraryListModel::highlightsChanged()
{
    if (m_rowCount == 0)
        return;
    emit dataChanged(index(0), index(m_rowCount - 1), {highlightedRole});
}

// Shift without an anchor is handled as a Ctrl or plain click. In every case the clicked entry
// becomes the shown one.
void LibraryListModel::selectLibraryRow(const QString& entryID, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ShiftModifier) && m_libraryAnchorID) {
        const int anchor = m_index->position(*m_libraryAnchorID);
        const int clicked = m_index->position(entryID);
        // The span runs over m_visible, not over rows, so it also takes in visible messages of
        // closed threads. The anchor is left alone, so another Shift click spans from the same
        // place.
        const qsizetype from = anchor < 0 ? -1 : m_visible.indexOf(anchor);
        const qsizetype to = clicked < 0 ? -1 : m_visible.indexOf(clicked);
        m_librarySelectedIDs.clear();
        if (from >= 0 && to >= 0) {
            for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
                m_librarySelectedIDs.insert(m_index->entryIDs.at(m_visible.at(i)));
        } else {
            // If the anchor or the clicked entry is no longer visible there is no span, and the
            // clicked entry is selected alone.
            m_librarySelectedIDs.insert(entryID);
        }
    } else if (modifiers.testFlag(Qt::ControlModifier)) {
        // QSet::remove returns false when the id was absent, which makes this a toggle. The anchor
        // moves here even when the entry was taken out.
        if (!m_librarySelectedIDs.remove(entryID))
            m_librarySelectedIDs.insert(entryID);
        m_libraryAnchorID = entryID;
    } else {
        m_librarySelectedIDs = {entryID};
        m_libraryAnchorID = entryID;
    }
    m_selectedID = entryID;
    highlightsChanged();
    emit selectionChanged();
}

void LibraryListModel::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    if (row < 0 || row >= m_rowCount)
        return;
    const Row clicked = rowAt(row);
    const QString id = m_index->entryIDs.at(clicked.position);
    if (clicked.kind != RowKind::threadHeader) {
        selectLibraryRow(id, modifiers);
        return;
    }
    m_selectedID = id;
    m_librarySelectedIDs = {id};
    m_libraryAnchorID = id;
    highlightsChanged();
    emit selectionChanged();
}

// Picks from the groups, so the shown entry is the one the top row displays. It does not ask for a
// scroll.
void LibraryListModel::selectFirstVisibleIfNeeded()
{
    if (m_selectedID || m_groups.isEmpty())
        return;
    m_selectedID = m_index->entryIDs.at(m_groups.constFirst().latest);
    highlightsChanged();
    emit selectionChanged();
}

void LibraryListModel::setSelectedID(const std::optional<QString>& entryID)
{
    if (entryID != m_selectedID) {
        m_selectedID = entryID;
        highlightsChanged();
        emit selectionChanged();
    }
    // Scrolls even if the entry was already the shown one, so a repeated call brings it back into
    // view.
    if (entryID)
        scrollToEntry(*entryID);
}

void LibraryListModel::scrollToEntry(const QString& entryID)
{
    // An entry without a thread key is looked up under a key made from its id; this must equal the
    // key its group carries, or no scroll is requested. For a message in an open thread the target
    // is the thread's header.
    QString key = m_index->threadKey(entryID);
    if (key.isEmpty())
        key = QStringLiteral("single:") + entryID;
    const int row = rowOfGroup(key);
    if (row >= 0)
        emit scrollRequested(row);
}

// A multi-selection, once not empty, decides alone; the shown entry counts only while there is
// none.
bool LibraryListModel::libraryRowSelected(const QString& entryID) const
{
    if (!m_librarySelectedIDs.isEmpty())
        return m_librarySelectedIDs.contains(entryID);
    return m_selectedID == entryID;
}

// The fallback to the first visible entry is only returned, not stored, so the remembered entry
// comes back when the filters show it again.
std::optional<ArchivedEntry> LibraryListModel::selectedEntry() const
{
    if (m_selectedID) {
        const int at = m_index->position(*m_selectedID);
        if (at >= 0 && LibraryList::entryMatchesCurrentFilters(*m_index, m_filters, m_matchedIDs, at))
            return m_index->entry(at);
    }
    if (m_visible.isEmpty())
        return std::nullopt;
    return m_index->entry(m_visible.constFirst());
}

QList<ArchivedEntry> LibraryListModel::visibleEntryList() const
{
    QList<ArchivedEntry> list;
    list.reserve(m_visible.size());
    for (int position : m_visible)
        list.append(m_index->entry(position));
    return list;
}

// The matches are not passed, so an active search does not narrow this result; the same holds for
// the titles and filter options below.
QList<int> LibraryListModel::currentLocationEntries() const
{
    return LibraryList::currentLocationEntries(*m_index, m_filters, m_sortAscending);
}

QString LibraryListModel::libraryModeTitle() const
{
    return LibraryList::libraryModeTitle(*m_index, m_filters);
}

QString LibraryListModel::libraryModeSubtitle() const
{
    return LibraryList::libraryModeSubtitle(*m_index, m_filters);
}

QList<LibraryAccountFilterOption> LibraryListModel::accountFilterOptions() const
{
    return LibraryList::accountFilterOptions(*m_index, m_filters);
}

QList<LibraryLocationFilterOption> LibraryListModel::locationFilterOptions() const
{
    return LibraryList::locationFilterOptions(*m_index, m_filters);
}

QStringList LibraryListModel::libraryOwnAddresses(const QString& entryID) const
{
    const int at = m_index->position(entryID);
    return at < 0 ? QStringList() : LibraryList::libraryOwnAddresses(*m_index, at);
}

// Unlike entryAt() and groupAt(), this does not check the range, so the row must exist.
LibraryListModel::RowKind LibraryListModel::rowKind(int row) const
{
    return rowAt(row).kind;
}

// The pointer leads into the current index; do not keep it past a change of index.
const ArchivedEntry* LibraryListModel::entryAt(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return nullptr;
    return &m_index->entry(rowAt(row).position);
}

// The pointer leads into m_groups, which each rebuild() replaces.
const LibrarySubjectGroup* LibraryListModel::groupAt(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return nullptr;
    return &m_groups.at(rowAt(row).group);
}

// Walks the groups in list order, so the cost grows with the library. A message at place 2 of an
// open thread whose header is row 1 is found at row 1 + 1 + 2 = 4.
int LibraryListModel::rowOfEntry(const QString& entryID) const
{
    const int at = m_index->position(entryID);
    if (at < 0)
        return -1;
    // A thread's header shows its latest message, so that row comes before
    // the message's own row in the open thread.
    for (int g = 0; g < int(m_groups.size()); ++g) {
        const LibrarySubjectGroup& group = m_groups.at(g);
        if (group.count() == 1) {
            if (group.entries.constFirst() == at)
                return headerRow(g);
            continue;
        }
        if (group.latest == at)
            return headerRow(g);
        if (std::binary_search(m_openGroups.cbegin(), m_openGroups.cend(), g)) {
            const qsizetype member = group.entries.indexOf(at);
            if (member >= 0)
                return headerRow(g) + 1 + int(member);
        }
    }
    // Reached when no row of its own was found, as for an older message in a closed thread: its
    // thread's header stands for it.
    QString key = m_index->threadKey(entryID);
    return key.isEmpty() ? -1 : rowOfGroup(key);
}

int LibraryListModel::rowOfGroup(const QString& groupKey) const
{
    for (int g = 0; g < int(m_groups.size()); ++g) {
        if (m_groups.at(g).key == groupKey)
            return headerRow(g);
    }
    return -1;
}

// A flat list must report no children for a valid parent, or views would treat rows as a tree.
int LibraryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row row = rowAt(index.row());
    const LibrarySubjectGroup& group = m_groups.at(row.group);
    // For a header this is the thread's latest message, so the message roles below describe that
    // one, while count, size and key come from the group.
    const ArchivedEntry& entry = m_index->entry(row.position);
    const ArchivedEmailRecord& record = entry.record;
    const bool header = row.kind == RowKind::threadHeader;
    switch (role) {
    case Qt::DisplayRole:
    case subjectRole:
        return record.subject;
    case entryIDRole:
        return m_index->entryIDs.at(row.position);
    case rowKindRole:
        return int(row.kind);
    case indentRole:
        return row.kind == RowKind::threadMember ? threadMemberIndent : 0;
    case groupKeyRole:
        return group.key;
    case threadCountRole:
        return header ? group.count() : 0;
    case threadExpandedRole:
        return header && m_expandedSubjects.contains(group.key);
    case threadTotalBytesRole:
        return header ? group.totalSizeBytes : qint64(0);
    case highlightedRole: {
        const QString& id = m_index->entryIDs.at(row.position);
        // A closed header lights up when the shown entry is any message of its thread, whatever
        // the multi-selection holds. An open header is judged by its latest message alone, so it
        // and that message's own row light up together.
        if (header && !m_expandedSubjects.contains(group.key)) {
            if (!m_selectedID)
                return false;
            const QString selectedThread = m_index->threadKey(*m_selectedID);
            return selectedThread == group.key;
        }
        return libraryRowSelected(id);
    }
    case senderRole:
        return record.sender;
    case recipientsRole:
        return record.recipients;
    case dateRole:
        return record.date ? *record.date : QDateTime();
    case sizeBytesRole:
        return record.sizeBytes;
    case attachmentNamesRole:
        return record.attachmentNames;
    case mailboxRole:
        return record.mailbox;
    case accountNameRole:
        return record.accountName.value_or(QString());
    case locationRootPathRole:
        return entry.locationRootPath;
    case recordIDRole:
        return record.id;
    default:
        return {};
    }
}

// Keeps Qt's default names and adds the model's own. QML delegates read roles by these strings, so
// a new Role needs an entry here, and renaming one breaks the delegates that use it.
QHash<int, QByteArray> LibraryListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(entryIDRole, "entryID");
    names.insert(rowKindRole, "rowKind");
    names.insert(indentRole, "indent");
    names.insert(groupKeyRole, "groupKey");
    names.insert(threadCountRole, "threadCount");
    names.insert(threadExpandedRole, "threadExpanded");
    names.insert(threadTotalBytesRole, "threadTotalBytes");
    names.insert(highlightedRole, "highlighted");
    names.insert(subjectRole, "subject");
    names.insert(senderRole, "sender");
    names.insert(recipientsRole, "recipients");
    names.insert(dateRole, "date");
    names.insert(sizeBytesRole, "sizeBytes");
    names.insert(attachmentNamesRole, "attachmentNames");
    names.insert(mailboxRole, "mailbox");
    names.insert(accountNameRole, "accountName");
    names.insert(locationRootPathRole, "locationRootPath");
    names.insert(recordIDRole, "recordID");
    return names;
}
