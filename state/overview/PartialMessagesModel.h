#pragma once

#include "state/overview/OverviewStore.h"

#include <QAbstractListModel>

// The rows of a listing of messages downloaded only in part: what a user
// needs to find each in the mail client (subject, sender, date, mailbox), as
// item data. The listing is the store's, given to setListing().
class PartialMessagesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SubtitleRole = Qt::UserRole + 1, // the sender and the mailbox
        DateRole, // the list date, or "日期未知"
        SymbolRole,
    };

    explicit PartialMessagesModel(QObject* parent = nullptr);

    void setListing(const PartialMessageListing& listing);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<MailDataScanner::PartialMessage> m_messages;
};

// The texts of a listing's sheet, apart from its rows.
namespace PartialMessagesTexts {

// "只下载了一部分的邮件 · 2002 年".
QString title(int year);
// What the list shows now: reading, failed, none, or how many; and what to do
// with them, on the Mac or, without the mail client here (`onMac` false), by
// way of the Mac and a new copy of its store.
QString status(const PartialMessageListing& listing);
QString wayOut(bool onMac);

} // namespace PartialMessagesTexts
