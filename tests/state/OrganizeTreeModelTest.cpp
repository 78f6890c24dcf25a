// The candidate tree's item model, without a GUI: the model lives beside the
// runs side of the state and needs Qt Core alone.
#include "state/runs/OrganizeTreeModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

namespace {

MailMessageRecord message(const char* id, const char* mailbox, int year, qint64 size)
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

const QList<MailMessageRecord> candidates {
    message("/m/y1", "INBOX", 2021, 100), message("/m/y2", "INBOX", 2021, 200),
    message("/m/f1", "Big", 2021, 5000),  message("/m/f2", "Big", 2021, 6000),
    message("/m/o1", "INBOX", 2019, 7),
};

QModelIndex find(const QAbstractItemModel& model, const QString& key, const QModelIndex& parent = {})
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

TEST(OrganizeTreeModel, PassesTheModelTesterThroughTicksAndRebuilds)
{
    // No GUI application object exists here.
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    OrganizeTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    const QModelIndex big = find(model, QStringLiteral("name:a@example.cn#2021#Big"));
    ASSERT_TRUE(big.isValid());
    EXPECT_TRUE(model.setData(big, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(big.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    const QModelIndex year = big.parent();
    EXPECT_EQ(year.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
    EXPECT_EQ(year.parent().data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
    // A click on a partial year ticks it whole.
    EXPECT_TRUE(model.setData(year, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(year.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(big.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_EQ(model.summary().count, 4);
    // The account box ticks every year.
    EXPECT_TRUE(model.setData(year.parent(), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(model.allSelected());
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates.mid(0, 2), {}));
    EXPECT_EQ(model.summary().count, 2);
    model.setTree({});
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
