#pragma once

#include "records/CorvaneModels.h"
#include "state/runs/OrganizeTreeModel.h"

#include <QAbstractItemModel>
#include <QList>

// Five candidates of one account: two inbox messages and two large ones in
// "Big" in 2021, one inbox message in 2019; and the row of a tree key.
namespace CandidateTreeFixtures {

inline MailMessageRecord message(const char* id, const char* mailbox, int year, qint64 size)
{
    MailMessageRecord r;
    r.id = QString::fromUtf8(id);
    r.mailbox = QString::fromUtf8(mailbox);
    r.date = QDateTime(QDate(year, 6, 1), QTime(12, 0), Qt::UTC);
    r.messageSize = size;
    r.accountIdentifier = QStringLiteral("imap://A");
    r.accountName = QStringLiteral("a@example.cn");
    return r;
}

inline const QList<MailMessageRecord> candidates {
    message("/m/y1", "INBOX", 2021, 100), message("/m/y2", "INBOX", 2021, 200),
    message("/m/f1", "Big", 2021, 5000),  message("/m/f2", "Big", 2021, 6000),
    message("/m/o1", "INBOX", 2019, 7),
};

inline QModelIndex find(const QAbstractItemModel& model, const QString& key, const QModelIndex& parent = {})
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data(OrganizeTreeModel::keyRole).toString() == key)
            return index;
        if (const QModelIndex inner = find(model, key, index); inner.isValid())
            return inner;
    }
    return {};
}

} // namespace CandidateTreeFixtures
