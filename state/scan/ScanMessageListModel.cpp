/*
 * Records and texts are read from the store on each request; the model's own state is a copy of
 * the visible positions, which gives the row count and decides between a reset and a refresh. The
 * store's and the join's signals lead to one or the other, after which views ask data() again.
 * Since the count comes from the copy and the records from the store, the two can differ until the
 * store's signal has been handled.
 */
#include "state/scan/ScanMessageListModel.h"

#include "state/join/ArchivedJoin.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanResultsRules.h"

ScanMessageListModel::ScanMessageListModel(const ScanListStore& store, const ArchivedJoin& join, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_join(join)
    , m_positions(store.visibleMessages().positions())
{
    connect(&store, &ScanListStore::visibleMessagesChanged, this, &ScanMessageListModel::followVisibleMessages);
    connect(&join, &ArchivedJoin::archivedMessageIDsChanged, this, &ScanMessageListModel::refreshAllRows);
}

void ScanMessageListModel::followVisibleMessages()
{
    const QList<qsizetype>& positions = m_store.visibleMessages().positions();
    // With the same positions the row count stands, so a refresh is enough and a view keeps its
    // scroll position and selection.
    if (positions == m_positions) {
        refreshAllRows();
        return;
    }
    beginResetModel();
    m_positions = positions;
    endResetModel();
}

void ScanMessageListModel::refreshAllRows()
{
    // An empty list has no first or last index to report; with 3 rows the range is 0 to 2. No
    // roles are named, so every role counts as changed.
    if (!m_positions.isEmpty())
        emit dataChanged(index(0), index(int(m_positions.size()) - 1));
}

int ScanMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_positions.size());
}

const MailMessageRecord& ScanMessageListModel::message(int row) const
{
    return m_store.visibleMessages().at(row);
}

int ScanMessageListModel::rowOf(const QString& id) const
{
    const VisibleMessages& visible = m_store.visibleMessages();
    // A linear search over the visible rows: of rows sharing an id the first wins, whereas the
    // store's positionsByID keeps the last.
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (visible.at(i).id == id)
            return int(i);
    return -1;
}

QVariant ScanMessageListModel::data(const QModelIndex& index, int role) const
{
    // This checks the row against the copied positions, the next test against the store.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The store's list and the rows shown change together; a row past the
    // list (between a change and its reset) shows nothing.
    if (index.row() >= m_store.visibleMessages().size())
        return {};
    const MailMessageRecord& record = message(index.row());
    switch (role) {
    case idRole:
        return record.id;
    case Qt::DisplayRole:
    case subjectRole:
        return record.subject;
    case senderRole:
        return record.sender;
    case archivedRole:
        return m_join.isArchived(record);
    case dateRole:
    case attachmentCountRole:
    case mailboxRole:
    case ageRole:
    case sizeRole: {
        // All the texts are built for whichever one of these roles is asked.
        const ScanResultsRules::MessageRowTexts texts = ScanResultsRules::messageRowTexts(record);
        switch (role) {
        case dateRole: return texts.date;
        case attachmentCountRole: return texts.attachmentCount;
        case mailboxRole: return texts.mailbox;
        case ageRole: return texts.age;
        default: return texts.size;
        }
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ScanMessageListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(idRole, "messageID");
    names.insert(subjectRole, "subject");
    names.insert(dateRole, "date");
    names.insert(senderRole, "sender");
    names.insert(attachmentCountRole, "attachmentCount");
    names.insert(mailboxRole, "mailbox");
    names.insert(ageRole, "age");
    names.insert(sizeRole, "size");
    names.insert(archivedRole, "archived");
    return names;
}
