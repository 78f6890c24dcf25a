/*
 * Turns a listing of partly downloaded messages into list rows and into the sentences around them.
 * The model copies the messages of a finished listing and answers from that copy, so it has to be
 * given the listing again whenever that changes. The text functions keep no state: they choose
 * their wording from the listing's state and from whether the mail client is on this machine.
 */
#include "state/overview/PartialMessagesModel.h"

#include "mailstore/IndexedMessages.h"
#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"
#include "state/ArchiveAccountScope.h"

PartialMessagesModel::PartialMessagesModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void PartialMessagesModel::setListing(const PartialMessageListing& listing)
{
    beginResetModel();
    // Messages count only once the read has finished; in any other state the model is empty and
    // status() says why.
    m_messages = listing.state == PartialMessageListing::State::read ? listing.messages
                                                                     : QList<MailDataScanner::PartialMessage>();
    endResetModel();
}

int PartialMessagesModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant PartialMessagesModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes of another model, with a parent or beyond the last row, so at() below
    // gets a row the list has.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MailDataScanner::PartialMessage& message = m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // A subject of nothing but spaces counts as missing; any other is shown untrimmed.
        return message.subject.trimmed().isEmpty() ? L("无主题") : message.subject;
    case SubtitleRole: {
        const QString sender = MailDataScanner::formattedAddress(message.senderName, message.senderAddress);
        const QString mailbox = MailboxDisplayName::string(MailDataScanner::mailboxName(message.mailboxURL));
        // The mailbox is named even when the sender is unknown, as it is then one of the few hints
        // for finding the message.
        return (sender.isEmpty() ? L("发件人未知") : sender) + QStringLiteral(" · ") + mailbox;
    }
    case DateRole:
        return message.date ? CorvaneFormatters::listDate(*message.date) : L("日期未知");
    case SymbolRole:
        return QStringLiteral("icloud.and.arrow.down");
    case Qt::ToolTipRole:
        return message.subject;
    default:
        return {};
    }
}

namespace PartialMessagesTexts {

QString title(int year)
{
    return L("只下载了一部分的邮件 · %@", MessageYear::text(year));
}

QString status(const PartialMessageListing& listing)
{
    switch (listing.state) {
    // A listing not yet asked for reads the same as one under way.
    case PartialMessageListing::State::none:
    case PartialMessageListing::State::reading:
        return L("正在读取 Mail 的索引…");
    case PartialMessageListing::State::failed:
        return L("没能读取 Mail 的索引，列不出这些邮件；稍后再打开这里试试。");
    case PartialMessageListing::State::read:
        break;
    }
    // Reached only for a finished read; an empty result means the index lists no such message now,
    // which is not a failure.
    if (listing.messages.isEmpty())
        return L("Mail 的索引里现在没有只下载了一部分的邮件了；重新扫描后，这一年的状态会随之更新。");
    return L("%@ 封只下载了一部分，附件还在服务器上：", CorvaneFormatters::groupedCount(listing.messages.size()));
}

QString wayOut(bool onMac)
{
    if (onMac)
        return L("在 Mail 里按主题或发件人找到并打开这些邮件，或在账号设置里选择下载全部附件，Mail "
                 "就会把它们完整下载到这台电脑；再重新扫描、归档。");
    return L("这台电脑上没有 Apple Mail：请在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail "
             "把它们完整下载；再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。");
}

} // namespace PartialMessagesTexts
