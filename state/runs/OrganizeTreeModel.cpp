#include "state/runs/OrganizeTreeModel.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "state/ArchiveAccountScope.h"
#include "state/runs/CandidateTreeTexts.h"

using namespace OrganizeCandidates;

// Internal ids: 0 for an account row; section + 1 for a year row (its parent
// is that account); (section + 1) << 32 | (year + 1) for a folder row.
namespace {

constexpr quintptr accountId = 0;

quintptr yearParentId(int section)
{
    return quintptr(section) + 1;
}

quintptr folderParentId(int section, int year)
{
    return (quintptr(section + 1) << 32) | quintptr(year + 1);
}

} // namespace

OrganizeTreeModel::OrganizeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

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

void OrganizeTreeModel::selectionEdited()
{
    m_summary = organizeSelectionSummary(m_tree, m_selection);
    // A tick changes the boxes of its account, its year and its folders; one
    // signal per account keeps the views' work proportional to the tree.
    for (int s = 0; s < m_tree.size(); ++s) {
        const QModelIndex account = index(s, nameColumn);
        emit dataChanged(account, account, {Qt::CheckStateRole});
        const auto& years = m_tree.at(s).years;
        if (years.isEmpty())
            continue;
        emit dataChanged(index(0, nameColumn, account), index(int(years.size()) - 1, nameColumn, account),
                         {Qt::CheckStateRole});
        for (int y = 0; y < years.size(); ++y) {
            const int folders = int(years.at(y).folders.size());
            if (folders == 0)
                continue;
            const QModelIndex year = index(y, nameColumn, account);
            emit dataChanged(index(0, nameColumn, year), index(folders - 1, nameColumn, year),
                             {Qt::CheckStateRole});
        }
    }
    emit selectionChanged();
}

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
        name = CandidateTreeTexts::yearText(year.year) + QStringLiteral("  ·  ")
             + CandidateTreeTexts::folderCountText(year.folders.size());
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
        if (index.column() == nameColumn)
            return name;
        if (index.column() == countColumn)
            return CandidateTreeTexts::messageCountText(count);
        return CorvaneFormatters::byteCount(bytes);
    case Qt::ToolTipRole:
        if (index.column() != nameColumn)
            return {};
        if (node.level == Level::folder)
            return CandidateTreeTexts::folderBadgeHelp(checkState(node) == Qt::Checked);
        if (node.level == Level::year)
            return CandidateTreeTexts::yearBadgeHelp(checkState(node) == Qt::Checked);
        return name;
    case Qt::CheckStateRole:
        if (index.column() == nameColumn)
            return checkState(node);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == nameColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    case keyRole: return key;
    case levelRole: return int(node.level);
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

Qt::ItemFlags OrganizeTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == nameColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant OrganizeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn: return L("邮箱 / 年份 / 文件夹");
    case countColumn: return L("封数");
    case sizeColumn: return L("大小");
    default: return {};
    }
}
