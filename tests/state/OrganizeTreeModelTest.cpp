// The candidate tree's item model, without a GUI: the model lives beside the
// runs side of the state and needs Qt Core alone.
#include "state/runs/OrganizeTreeModel.h"

#include "CandidateTreeFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

namespace {

using CandidateTreeFixtures::candidates;
using CandidateTreeFixtures::find;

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
