/*
 * Answers a Qt view's questions about a three-level tree by packing the position of a row's parent
 * into the internal id of its index, so no node objects are kept. index() writes these ids and
 * nodeOf() reads them back; the data, check state, row count and expansion calls go through
 * nodeOf() to reach the row in m_tree. Ids hold positions, not keys, so the tree may be replaced
 * only inside the model reset of setTree(). An edit of the ticks is followed by selectionEdited(),
 * which brings the summary up to date before it tells the views.
 */
#include "state/runs/OrganizeTreeModel.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"
#include "state/ArchiveAccountScope.h"
#include "state/runs/CandidateTreeTexts.h"

using namespace OrganizeCandidates;

// Internal ids: 0 for an account row; section + 1 for a year row (its parent
// is that account); (section + 1) << 32 | (year + 1) for a folder row.
namespace {

// No other id can be 0: a year id is at least 1, and a folder id has a section of at least 1 in
// its upper half.
constexpr quintptr accountId = 0;

// The + 1 keeps the years of the first account (section 0, id 1) apart from the account rows.
quintptr yearParentId(int section)
{
    return quintptr(section) + 1;
}

// Here year is the row of the year inside its account, not the calendar year. The third year (row
// 2) of the second account (section 1) gives 2 in the upper 32 bits and 3 in the lower ones. This
// needs a quintptr of 64 bits.
quintptr folderParentId(int section, int year)
{
    return (quintptr(section + 1) << 32) | quintptr(year + 1);
}

} // namespace

OrganizeTreeModel::OrganizeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The ticks are kept while the messages behind them change, so the summary is worked out again and
// selectionChanged sent even though no tick was touched. Only from that signal on does summary()
// match the new tree. Handing the old tree back lets the caller choose where it is destroyed.
OrganizeTree OrganizeTreeModel::setTree(OrganizeTree tree)
{
    beginResetModel();
    OrganizeTree old = std::exchange(m_tree, std::move(tree));
    endResetModel();
    m_summary = organizeSelectionSummary(m_tree, m_selection);
    emit selectionChanged();
    return old;
}

bool OrganizeTreeModel::allSelected() const
{
    return allOrganizeYearsSelected(m_tree, m_selection);
}

void OrganizeTreeModel::toggleSelectAll()
{
    toggleSelectAllOrganize(m_tree, m_selection);
    selectionEdited();
}

QSet<QString> OrganizeTreeModel::selectedMessageIDs() const
{
    return organizeSelectedMessageIDs(m_tree, m_selection);
}

void OrganizeTreeModel::clearTicksOf(const QStringList& messageIDs)
{
    // A run of 100,000 messages sent with nothing ticked (every candidate)
    // builds no set of their ids on the GUI thread.
    if (m_selection.yearKeys.isEmpty() && m_selection.folderKeys.isEmpty())
        return;
    // The ticks are matched through the tree now shown, so this has to run while that tree still
    // holds the messages. Nothing is signalled when no tick went.
    if (clearTicksOfMessages(m_tree, m_selection, QSet<QString>(messageIDs.cbegin(), messageIDs.cend())))
        selectionEdited();
}

// Has to follow each direct change of m_selection. The summary comes first, so a slot of any
// signal below already reads the new figures.
void OrganizeTreeModel::selectionEdited()
{
    m_summary = organizeSelectionSummary(m_tree, m_selection);
    // A tick changes the boxes and badges of its account, its year and its
    // folders; one signal per level of an account keeps the views' work
    // proportional to the tree.
    const QList<int> roles {Qt::CheckStateRole, badgeRole, Qt::DisplayRole, Qt::ToolTipRole};
    for (int s = 0; s < m_tree.size(); ++s) {
        const QModelIndex account = index(s, nameColumn);
        emit dataChanged(account, index(s, badgeColumn), roles);
        const auto& years = m_tree.at(s).years;
        if (years.isEmpty())
            continue;
        // Both corners of a dataChanged range must have the same parent, so the years of an
        // account and the folders of each year need ranges of their own. An empty level is
        // skipped, since its last row would be -1.
        emit dataChanged(index(0, nameColumn, account), index(int(years.size()) - 1, badgeColumn, account), roles);
        for (int y = 0; y < years.size(); ++y) {
            const int folders = int(years.at(y).folders.size());
            if (folders == 0)
                continue;
            const QModelIndex year = index(y, nameColumn, account);
            emit dataChanged(index(0, nameColumn, year), index(folders - 1, badgeColumn, year), roles);
        }
    }
    emit selectionChanged();
}

bool OrganizeTreeModel::isExpanded(const QModelIndex& index) const
{
    // nodeOf() and the at() calls after it check no bounds, so an index that is invalid, of
    // another model or out of range has to stop here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    // Accounts are headers that are always open.
    const Node node = nodeOf(index);
    if (node.level == Level::account)
        return true;
    return node.level == Level::year && m_expandedYearKeys.contains(m_tree.at(node.section).years.at(node.year).key);
}

void OrganizeTreeModel::setExpanded(const QModelIndex& index, bool expanded)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || nodeOf(index).level != Level::year)
        return;
    const Node node = nodeOf(index);
    const QString& key = m_tree.at(node.section).years.at(node.year).key;
    // Stops a call that changes nothing, so a view that reports back the opening it was just told
    // of starts no loop of signals.
    if (m_expandedYearKeys.contains(key) == expanded)
        return;
    if (expanded)
        m_expandedYearKeys.insert(key);
    else
        m_expandedYearKeys.remove(key);
    const QModelIndex first = index.siblingAtColumn(nameColumn);
    // The tooltip goes along with the role because the disclosure help of a year row depends on
    // whether it is open.
    emit dataChanged(first, index.siblingAtColumn(badgeColumn), {expandedRole, Qt::ToolTipRole});
    emit expansionChanged(first, expanded);
}

QModelIndex OrganizeTreeModel::indexOfKey(const QString& key) const
{
    // Keys are "account#year#mailbox"; an account key may hold "#" itself, so
    // the rows are compared rather than the key taken apart.
    for (int s = 0; s < m_tree.size(); ++s) {
        const auto& section = m_tree.at(s);
        if (section.key == key)
            return index(s, nameColumn);
        // The prefix test only saves work; equality decides. With accounts "a" and "ab", the key
        // "ab#2024" also starts with "a": the years of "a" are compared without a match and the
        // loop goes on to "ab".
        if (!key.startsWith(section.key))
            continue;
        for (int y = 0; y < section.years.size(); ++y) {
            const auto& year = section.years.at(y);
            if (year.key == key)
                return index(y, nameColumn, index(s, nameColumn));
            if (!key.startsWith(year.key))
                continue;
            for (int f = 0; f < year.folders.size(); ++f) {
                if (year.folders.at(f).key == key)
                    return index(f, nameColumn, index(y, nameColumn, index(s, nameColumn)));
            }
        }
    }
    return {};
}

QString OrganizeTreeModel::badgeText(Badge badge)
{
    switch (badge) {
    case Badge::none: return {};
    case Badge::select: return L("选择");
    case Badge::selected: return L("已选");
    case Badge::partial: return L("部分");
    case Badge::included: return L("已包含");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new Badge is not handled.
    return {};
}

// The id tells the level and the ancestors, the row of the index the last position: upper half 2,
// lower half 3 and row 4 mean section 1, year row 2, folder 4. Positions below the node's level
// stay -1. An invalid index would read as an account with section -1, so callers test validity
// first.
OrganizeTreeModel::Node OrganizeTreeModel::nodeOf(const QModelIndex& index) const
{
    Node node;
    const quintptr id = index.internalId();
    if (id == accountId) {
        node.level = Level::account;
        node.section = index.row();
    } else if ((id >> 32) == 0) {
        node.level = Level::year;
        node.section = int(id) - 1;
        node.year = index.row();
    } else {
        node.level = Level::folder;
        node.section = int(id >> 32) - 1;
        node.year = int(id & 0xffffffffu) - 1;
        node.folder = index.row();
    }
    return node;
}

QModelIndex OrganizeTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() checks row and column against rowCount() and columnCount() of the parent. A
    // folder has no rows, so asking for its child ends here too.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, accountId);
    const Node p = nodeOf(parent);
    if (p.level == Level::account)
        return createIndex(row, column, yearParentId(p.section));
    if (p.level == Level::year)
        return createIndex(row, column, folderParentId(p.section, p.year));
    return {};
}

// The row of the parent comes out of the child's id. The index built has to carry the same id that
// index() gives that row, or Qt would take the two for different items.
QModelIndex OrganizeTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const Node node = nodeOf(child);
    switch (node.level) {
    case Level::account: return {};
    case Level::year: return createIndex(node.section, 0, accountId);
    case Level::folder: return createIndex(node.year, 0, yearParentId(node.section));
    }
    return {};
}

int OrganizeTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_tree.size());
    // Only cells of the first column have children, in step with parent(), which answers with
    // column 0.
    if (parent.column() != 0)
        return 0;
    const Node node = nodeOf(parent);
    if (node.level == Level::account)
        return int(m_tree.at(node.section).years.size());
    if (node.level == Level::year)
        return int(m_tree.at(node.section).years.at(node.year).folders.size());
    return 0;
}

int OrganizeTreeModel::columnCount(const QModelIndex&) const
{
    // columnCount_ closes the Column enum and so equals the number of columns; a new column has to
    // stand before it.
    return columnCount_;
}

Qt::CheckState OrganizeTreeModel::checkState(const Node& node) const
{
    const auto& section = m_tree.at(node.section);
    switch (node.level) {
    case Level::account:
        if (organizeAccountSelected(section, m_selection))
            return Qt::Checked;
        return organizeAccountPartlySelected(section, m_selection) ? Qt::PartiallyChecked : Qt::Unchecked;
    case Level::year: {
        const YearSelectionState state = organizeYearSelectionState(section.years.at(node.year), m_selection);
        // Partial is asked before selected here and in badge(), so the box and the badge of a year
        // agree.
        if (state.partial)
            return Qt::PartiallyChecked;
        return state.selected ? Qt::Checked : Qt::Unchecked;
    }
    case Level::folder:
        return m_selection.folderKeys.contains(section.years.at(node.year).folders.at(node.folder).key) ? Qt::Checked
                                                                                                         : Qt::Unchecked;
    }
    return Qt::Unchecked;
}

OrganizeTreeModel::Badge OrganizeTreeModel::badge(const Node& node) const
{
    switch (node.level) {
    case Level::account: return Badge::none;
    case Level::year: {
        const YearSelectionState state
            = organizeYearSelectionState(m_tree.at(node.section).years.at(node.year), m_selection);
        if (state.partial)
            return Badge::partial;
        return state.selected ? Badge::selected : Badge::select;
    }
    case Level::folder: {
        // The folder's own tick wins over that of its year: ticked in both ways it reads as
        // selected, and once its own tick is gone, as included.
        if (checkState(node) == Qt::Checked)
            return Badge::selected;
        const auto& year = m_tree.at(node.section).years.at(node.year);
        return m_selection.yearKeys.contains(year.key) ? Badge::included : Badge::select;
    }
    }
    return Badge::none;
}

QVariant OrganizeTreeModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Node node = nodeOf(index);
    const auto& section = m_tree.at(node.section);
    QString key;
    QString name;
    qint64 count = 0;
    qint64 bytes = 0;
    // Each case reads no deeper than its own level: for an account node.year is -1, which at()
    // must not be given.
    switch (node.level) {
    case Level::account:
        key = section.key;
        name = section.title;
        count = section.count;
        bytes = section.bytes;
        break;
    case Level::year: {
        const auto& year = section.years.at(node.year);
        key = year.key;
        name = MessageYear::text(year.year);
        count = year.count;
        bytes = year.bytes;
        break;
    }
    case Level::folder: {
        const auto& folder = section.years.at(node.year).folders.at(node.folder);
        key = folder.key;
        name = MailboxDisplayName::string(folder.mailbox);
        count = folder.count;
        bytes = folder.bytes;
        break;
    }
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case nameColumn: return name;
        case countColumn: return CandidateTreeTexts::messageCountText(count);
        case sizeColumn: return CorvaneFormatters::byteCount(bytes);
        // checkIndex() has already limited the column, so only badgeColumn is left for the
        // default.
        default: return badgeText(badge(node));
        }
    case Qt::ToolTipRole:
        if (index.column() == badgeColumn) {
            switch (badge(node)) {
            case Badge::none: return {};
            case Badge::included: return CandidateTreeTexts::includedFolderBadgeHelp();
            case Badge::selected:
                return node.level == Level::year ? CandidateTreeTexts::yearBadgeHelp(true)
                                                 : CandidateTreeTexts::folderBadgeHelp(true);
            case Badge::select:
            case Badge::partial:
                return node.level == Level::year ? CandidateTreeTexts::yearBadgeHelp(false)
                                                 : CandidateTreeTexts::folderBadgeHelp(false);
            }
            return {};
        }
        // On a year row this help covers the name, count and size columns alike.
        if (node.level == Level::year)
            return CandidateTreeTexts::disclosureHelp(isExpanded(index));
        // Long titles and folder names are cut in the middle on their row.
        return index.column() == nameColumn ? QVariant(name) : QVariant();
    case Qt::CheckStateRole:
        if (index.column() == nameColumn)
            return checkState(node);
        // An empty value, unlike Qt::Unchecked, makes a view draw no box in the other columns.
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == nameColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        if (index.column() == badgeColumn)
            return QVariant::fromValue(Qt::AlignCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    case keyRole: return key;
    case levelRole: return int(node.level);
    case badgeRole: return int(badge(node));
    case folderCountRole:
        if (node.level == Level::year)
            return CandidateTreeTexts::folderCountText(section.years.at(node.year).folders.size());
        return {};
    case expandedRole: return isExpanded(index);
    default: return {};
    }
}

bool OrganizeTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !checkIndex(index, CheckIndexOption::IndexIsValid)
        || index.column() != nameColumn)
        return false;
    const Node node = nodeOf(index);
    const auto& section = m_tree.at(node.section);
    // The calls below toggle, so a value the box already has must not reach them, or it would undo
    // the tick. Setting a clear box to Checked gives want true and has false, and toggles; a
    // second time both are true and nothing happens, which still counts as accepted. A partial box
    // gives has false and is let through for either value.
    const bool want = value.value<Qt::CheckState>() != Qt::Unchecked;
    const bool has = checkState(node) == Qt::Checked;
    // A partial box clicked selects the whole node, as the rules do.
    if (want == has && checkState(node) != Qt::PartiallyChecked)
        return true;
    switch (node.level) {
    case Level::account: toggleOrganizeAccountSelection(section, m_selection); break;
    case Level::year: toggleOrganizeYearSelection(section.years.at(node.year), m_selection); break;
    case Level::folder: toggleOrganizeFolderSelection(section.years.at(node.year).folders.at(node.folder), m_selection); break;
    }
    selectionEdited();
    return true;
}

// The check box belongs to the name column alone, as in data() and setData(); the three have to
// agree for a click to work.
Qt::ItemFlags OrganizeTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == nameColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// Here section is a column number, not the row of an account as in the rest of the code.
QVariant OrganizeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // The titles of the figures stand over them, at their right edge.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == countColumn || section == sizeColumn ? Qt::AlignRight | Qt::AlignVCenter
                                                                                   : Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn: return L("年份");
    case countColumn: return L("邮件数");
    case sizeColumn: return L("大小");
    case badgeColumn: return QString();
    default: return {};
    }
}
