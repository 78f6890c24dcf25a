/*
 * Presents one group of the archived overview as a single-column tree of years, their folders and
 * the originals that detailEntries returns for a folder. The tree is stored flat in m_nodes, and
 * the internalId of an index is its node's position there, so after construction the nodes may be
 * rebuilt only inside a model reset. setState replaces the figures, presence results and gates and
 * lays out all rows again. Views then ask data(), which dispatches on the node's kind; years and
 * folders answer their own roles first and leave the status and presence roles to figureData.
 */
#include "state/overview/OverviewSheetModel.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"
#include "state/presence/OriginalPresence.h"

using namespace ArchivedOverview;
using CorvaneFormatters::byteCount;
using CorvaneFormatters::groupedCount;

namespace {

// How a mail row shows its presence status. The four texts are chosen together, so icon, tone,
// title and tooltip cannot disagree.
struct Appearance {
    QString title;
    QString symbol;
    QString tone;
    QString help;
};

Appearance originalAppearance(ArchivedOriginalPresenceStatus status)
{
    switch (status) {
    case ArchivedOriginalPresenceStatus::present:
        return {L("在 Mail"), QStringLiteral("envelope.open"), QStringLiteral("green"),
                L("归档副本仍在；Mail 数据里还能找到这封原件。如果按年份搜不到，可以按主题或发件人搜索。")};
    case ArchivedOriginalPresenceStatus::missing:
        return {L("已删"), QStringLiteral("trash"), QStringLiteral("secondary"),
                L("归档副本仍在；Mail 正常邮箱中没有找到这封原件。")};
    // Leaves the switch for the return below, which also serves a value outside the enum. With no
    // default label, the compiler can warn when a new status is not handled.
    case ArchivedOriginalPresenceStatus::unknown: break;
    }
    return {L("待确认"), QStringLiteral("questionmark.circle"), QStringLiteral("orange"),
            L("归档副本仍在；这封邮件缺少可自动对照 Mail 的邮件标识，需要按主题、发件人和日期手动确认。")};
}

} // namespace

OverviewSheetModel::OverviewSheetModel(Group group, QObject* parent)
    : QAbstractItemModel(parent)
    , m_group(std::move(group))
{
    // No view can be attached yet, so this first layout needs no reset signals.
    rebuildNodes();
}

void OverviewSheetModel::setState(State state)
{
    // The originals under a folder come and go with the presence results, so
    // the rows are laid out anew; the sheet is bounded (years, folders and at
    // most 20 originals each).
    beginResetModel();
    // The new state has to be in place before the rebuild, which reads m_state.presence. Both
    // steps stay inside the reset because an old index may hold a position that means another node
    // afterwards, or none.
    m_state = std::move(state);
    rebuildNodes();
    endResetModel();
}

// Appends the nodes depth first and links them by position. A year with two folders, the first
// with two originals, gives year 0, folder 1, mails 2 and 3, folder 4; the children of node 0 are
// then 1 and 4.
void OverviewSheetModel::rebuildNodes()
{
    m_nodes.clear();
    m_years.clear();
    for (qsizetype y = 0; y < m_group.years.size(); ++y) {
        // The size before the push is the position the node will get. Positions are kept rather
        // than references, since a later push_back may move the whole vector.
        const int yearNode = int(m_nodes.size());
        Node year;
        year.kind = Kind::year;
        year.row = int(m_years.size());
        year.year = y;
        m_nodes.push_back(std::move(year));
        m_years.push_back(yearNode);
        const YearGroup& yearGroup = m_group.years.at(y);
        for (qsizetype f = 0; f < yearGroup.folders.size(); ++f) {
            const int folderNode = int(m_nodes.size());
            Node folder;
            folder.kind = Kind::folder;
            folder.parent = yearNode;
            // The number of siblings linked so far is this folder's row, so it has to be read
            // before the folder is added to the children.
            folder.row = int(m_nodes[size_t(yearNode)].children.size());
            folder.year = y;
            folder.folder = f;
            m_nodes.push_back(std::move(folder));
            m_nodes[size_t(yearNode)].children.push_back(folderNode);
            for (const ArchivedEntry& entry : detailEntries(yearGroup.folders.at(f), m_state.presence)) {
                Node mail;
                mail.kind = Kind::mail;
                mail.parent = folderNode;
                mail.row = int(m_nodes[size_t(folderNode)].children.size());
                mail.year = y;
                mail.folder = f;
                // The node keeps its own copy, because the list being walked is a temporary that
                // ends with the loop; entryAt hands out a pointer to this copy.
                mail.entry = entry;
                // Linked before the node is pushed, while the size is still the position it will
                // take; after the push the link would point one too far.
                m_nodes[size_t(folderNode)].children.push_back(int(m_nodes.size()));
                m_nodes.push_back(std::move(mail));
            }
        }
    }
}

// Null for years, folders and indexes of another model, such as a proxy, whose ids mean nothing
// here. The pointer lasts only until the next setState, which discards the nodes.
const ArchivedEntry* OverviewSheetModel::entryAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const Node& node = m_nodes[size_t(index.internalId())];
    return node.kind == Kind::mail ? &node.entry : nullptr;
}

// An invalid index counts as a year. A valid one must belong to this model, as its id is used
// without a check.
OverviewSheetModel::Kind OverviewSheetModel::kindOf(const QModelIndex& index) const
{
    return index.isValid() ? m_nodes[size_t(index.internalId())].kind : Kind::year;
}

// Finds a year by its key, which stays the same across a reset while indexes do not. An unknown
// key gives an invalid index.
QModelIndex OverviewSheetModel::yearIndex(const QString& yearKey) const
{
    for (size_t row = 0; row < m_years.size(); ++row)
        if (m_group.years.at(m_nodes[size_t(m_years[row])].year).key == yearKey)
            return createIndex(int(row), 0, quintptr(m_years[row]));
    return {};
}

QModelIndex OverviewSheetModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    // An invalid parent stands for the root, whose children are the years.
    const std::vector<int>& rows = parent.isValid() ? m_nodes[size_t(parent.internalId())].children : m_years;
    if (size_t(row) >= rows.size())
        return {};
    return createIndex(row, 0, quintptr(rows[size_t(row)]));
}

QModelIndex OverviewSheetModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // rebuildNodes sets no parent for a year, so a negative value marks the top level.
    const int parent = m_nodes[size_t(child.internalId())].parent;
    if (parent < 0)
        return {};
    return createIndex(m_nodes[size_t(parent)].row, 0, quintptr(parent));
}

int OverviewSheetModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return int(parent.isValid() ? m_nodes[size_t(parent.internalId())].children.size() : m_years.size());
}

int OverviewSheetModel::columnCount(const QModelIndex&) const
{
    return 1;
}

Qt::ItemFlags OverviewSheetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are enabled but not selectable. A node without children is declared a leaf so that
    // views need not ask for its rows; this can change only with a reset, when the children are
    // laid out anew.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (m_nodes[size_t(index.internalId())].children.empty())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant OverviewSheetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    const Node& node = m_nodes[size_t(index.internalId())];
    if (role == KindRole)
        return int(node.kind);
    switch (node.kind) {
    case Kind::year: return yearData(node, role);
    case Kind::folder: return folderData(node, role);
    case Kind::mail: return mailData(node, role);
    }
    return {};
}

// The roles that years and folders share. In each presence role a running check is tested before a
// failed one, so with both gates set the row reads as being checked. A role not listed gives an
// invalid QVariant.
QVariant OverviewSheetModel::figureData(RowStatus status, const PresenceCounts& counts, const QString& accountPrefix,
                                        int year, int role) const
{
    // The statistics count mail without an account as unclassified, so a group key standing in for
    // the account has to be translated before the lookups.
    const QString prefix = statisticsPrefix(accountPrefix);
    const qint64 indexedOnly = indexedOnlyCount(m_state.inputs, prefix, year);
    const qint64 partial = partialCount(m_state.inputs, prefix, year);
    const Gates& gates = m_state.gates;
    switch (role) {
    case StatusTitleRole:
        // indexedOnly includes the mail downloaded in part, while title() wants the two apart: 10
        // not here in full, 4 of them in part, are passed as 6 and 4. presenceText and
        // presenceHelp take the undivided 10.
        return title(status, indexedOnly - partial, partial);
    case StatusSymbolRole: return symbol(status);
    case StatusToneRole: return tone(status);
    case StatusFillRole: return status == RowStatus::checking ? 0.09 : 0.12;
    case PresenceTextRole:
        if (gates.presenceChecking)
            return L("检查中");
        if (gates.presenceUnavailable)
            return L("未检查");
        return presenceText(counts, indexedOnly, partial);
    case PresenceSymbolRole:
        if (gates.presenceChecking)
            return QStringLiteral("hourglass");
        if (gates.presenceUnavailable)
            return QStringLiteral("exclamationmark.triangle.fill");
        return QString();
    case PresenceToneRole: return gates.presenceUnavailable && !gates.presenceChecking ? QStringLiteral("orange")
                                                                                        : QStringLiteral("secondary");
    case PresenceFillRole:
        if (gates.presenceChecking)
            return 0.09;
        return gates.presenceUnavailable ? 0.12 : 0.10;
    case PresenceHelpRole:
        if (gates.presenceChecking)
            return L("正在对照 Mail 中的原件状态");
        if (gates.presenceUnavailable)
            return m_state.failureMessage.value_or(L("未读取 Mail 状态"));
        return presenceHelp(counts, indexedOnly, partial);
    default: return {};
    }
}

QVariant OverviewSheetModel::yearData(const Node& node, int role) const
{
    const YearGroup& year = m_group.years.at(node.year);
    switch (role) {
    case Qt::DisplayRole:
        return MessageYear::text(year.year);
    case KeyRole: return year.key;
    case SubtitleRole: return L("%lld 个文件夹", static_cast<long long>(year.folders.size()));
    case CountRole: return L("%@ 封", groupedCount(year.count));
    case SizeRole: return byteCount(year.bytes);
    case HoldRole:
    case HoldWayOutRole: {
        // Only beside a verdict: while the originals are checked, or were
        // never checked, nothing is known to hold the year.
        const RowStatus shown = shownYearStatus(year, m_state.figures.folderStatus, m_state.gates);
        if (shown == RowStatus::checking || shown == RowStatus::unavailable)
            return QString();
        // A year that nothing holds has no entry; value() then gives a hold of zeros, for which
        // the reason is empty.
        const YearHold hold = m_state.figures.yearHolds.value(year.key);
        return role == HoldRole ? holdReason(hold) : holdWayOut(hold, false, m_state.onMac);
    }
    case StatusTitleRole: {
        // The year's status may come from any of its folders' accounts: the
        // mail that holds it names it.
        const YearHold hold = m_state.figures.yearHolds.value(year.key);
        return title(shownYearStatus(year, m_state.figures.folderStatus, m_state.gates), hold.serverOnly, hold.partial);
    }
    // The statistics prefixes of the accounts with mail of this year downloaded in part. Empty
    // until there is a verdict, and when no such mail holds the year.
    case PartialAccountsRole: {
        const RowStatus shown = shownYearStatus(year, m_state.figures.folderStatus, m_state.gates);
        if (shown == RowStatus::checking || shown == RowStatus::unavailable
            || m_state.figures.yearHolds.value(year.key).partial < 1)
            return QStringList();
        QStringList accounts;
        for (const FolderRow& folder : year.folders) {
            const QString prefix = statisticsPrefix(folder.accountPrefix);
            // Several folders can share an account, which is listed once, at the place of its
            // first folder.
            if (!accounts.contains(prefix) && partialCount(m_state.inputs, prefix, year.year) >= 1)
                accounts << prefix;
        }
        return accounts;
    }
    default: break;
    }
    // The remaining roles use the year's summed presence, but the undownloaded counts of one
    // account only, that of its largest folder.
    return figureData(shownYearStatus(year, m_state.figures.folderStatus, m_state.gates),
                      m_state.figures.yearPresence.value(year.key), year.accountPrefix, year.year, role);
}

QVariant OverviewSheetModel::folderData(const Node& node, int role) const
{
    const FolderRow& folder = m_group.years.at(node.year).folders.at(node.folder);
    switch (role) {
    case Qt::DisplayRole: return MailboxDisplayName::string(folder.mailbox);
    case KeyRole: return folder.id();
    case CountRole: return L("%@ 封", groupedCount(folder.count));
    case SizeRole: return byteCount(folder.bytes);
    case SymbolRole: return QStringLiteral("folder");
    case SymbolToneRole: return QStringLiteral("secondary");
    default: break;
    }
    // A folder without a stored status is passed on as nullopt, so that shownStatus decides what
    // it shows; value() would silently turn it into the enum's first value.
    const auto stored = m_state.figures.folderStatus.constFind(folder.id());
    const RowStatus status = shownStatus(
        stored == m_state.figures.folderStatus.cend() ? std::nullopt : std::optional(*stored), m_state.gates);
    return figureData(status, m_state.figures.folderPresence.value(folder.id()), folder.accountPrefix, folder.year,
                      role);
}

QVariant OverviewSheetModel::mailData(const Node& node, int role) const
{
    const ArchivedEmailRecord& record = node.entry.record;
    // An original without a presence result is shown as unconfirmed, not as deleted.
    const ArchivedOriginalPresenceStatus status
        = m_state.presence.value(node.entry.id(), ArchivedOriginalPresenceStatus::unknown);
    switch (role) {
    case Qt::DisplayRole: return record.subject.isEmpty() ? L("无主题") : record.subject;
    case KeyRole: return node.entry.id();
    case SubtitleRole: return record.sender.isEmpty() ? L("发件人未知") : record.sender;
    case DateRole: return record.date ? CorvaneFormatters::listDate(*record.date) : L("日期未知");
    case SizeRole: return byteCount(record.sizeBytes);
    case SymbolRole: return originalAppearance(status).symbol;
    case SymbolToneRole:
    case OriginalToneRole: return originalAppearance(status).tone;
    case OriginalTitleRole: return originalAppearance(status).title;
    case Qt::ToolTipRole: return originalAppearance(status).help;
    // Being present is not enough: the record also needs a message identifier that cleanMessageID
    // accepts, so a row can show its original as present and still not offer to open it.
    case CanOpenInMailRole:
        return status == ArchivedOriginalPresenceStatus::present
            && OriginalPresence::cleanMessageID(record.messageIdentifier).has_value();
    default: return {};
    }
}
