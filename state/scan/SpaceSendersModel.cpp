/*
 * Serves a fixed list of senders to a view as tickable rows. Ticks are kept apart from the rows,
 * as a set of sender keys from which data() derives the check state. setData() hands a real change
 * to toggle(), which updates the set before signalling.
 */
#include "state/scan/SpaceSendersModel.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

SpaceSendersModel::SpaceSendersModel(QList<SpaceSenderStat> senders, QObject* parent)
    : QAbstractListModel(parent)
    , m_senders(std::move(senders))
{
}

int SpaceSendersModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_senders.size());
}

QVariant SpaceSendersModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SpaceSenderStat& sender = m_senders.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return sender.displayName;
    case Qt::CheckStateRole: return m_selected.contains(sender.senderKey) ? Qt::Checked : Qt::Unchecked;
    case SenderKeyRole: return sender.senderKey;
    case CountTextRole: return L("%lld 封", sender.messageCount);
    case BytesTextRole: return CorvaneFormatters::byteCount(sender.bytes);
    case BytesRole: return sender.bytes;
    default: return {};
    }
}

bool SpaceSendersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const bool ticked = value.value<Qt::CheckState>() == Qt::Checked;
    // toggle() flips, so it runs only when the wanted state differs; repeating the present state
    // succeeds without signals.
    if (ticked != m_selected.contains(m_senders.at(index.row()).senderKey))
        toggle(index.row());
    return true;
}

Qt::ItemFlags SpaceSendersModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsSelectable, a row can be ticked but not selected.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

void SpaceSendersModel::toggle(int row)
{
    if (row < 0 || row >= m_senders.size())
        return;
    const QString& key = m_senders.at(row).senderKey;
    // remove() returns false for an absent key, meaning the row was unticked.
    if (!m_selected.remove(key))
        m_selected.insert(key);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
    emit selectionChanged();
}

qint64 SpaceSendersModel::selectedBytes() const
{
    // Summed afresh on each call: sizes 300, 200 and 50 with the first and last ticked give 350;
    // no ticks give 0.
    qint64 total = 0;
    for (const SpaceSenderStat& sender : m_senders)
        if (m_selected.contains(sender.senderKey))
            total += sender.bytes;
    return total;
}
