// The candidate tree's item model, without a GUI: the model lives beside the
// runs side of the state and needs Qt Core alone.
#include "state/runs/OrganizeTreeModel.h"

#include "CandidateTreeFixtures.h"
#include "records/CorvaneFormatters.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

namespace {

using CandidateTreeFixtures::candidates;
using CandidateTreeFixtures::find;

// Ticks and rebuilds one model while a model tester watches. Ticking Big leaves the year and the
// account partial. Ticking the year then replaces the folder's own tick, so Big reads unchecked
// although its mail still counts: 4 messages, all of 2021.
TEST(OrganizeTreeModel, PassesTheModelTesterThroughTicksAndRebuilds)
{
    // No GUI application object exists here.
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    OrganizeTreeModel model;
    // Attached while the model is still empty, so the first setTree is checked as well. In Fatal
    // mode a broken model rule ends the run instead of failing one expectation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    // A plain QModelIndex, not a persistent one: big and the year taken from it hold through ticks
    // but must not be used after the next setTree.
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
    // The first two candidates are both of 2021. The ticks outlast the rebuild, so the count falls
    // from all five messages to the two still in the tree.
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates.mid(0, 2), {}));
    EXPECT_EQ(model.summary().count, 2);
    model.setTree({});
    EXPECT_EQ(model.rowCount(), 0);
}

using Badge = OrganizeTreeModel::Badge;

// Finds the row by its key, then moves along it to the wanted column. An unknown key gives an
// invalid index rather than a failure, and its data reads as empty text or 0, so a caller
// expecting an empty value must check isValid first.
QModelIndex at(const OrganizeTreeModel& model, const char* key, int column = OrganizeTreeModel::nameColumn)
{
    return find(model, QString::fromUtf8(key)).siblingAtColumn(column);
}

QString shown(const OrganizeTreeModel& model, const char* key, int column)
{
    return at(model, key, column).data().toString();
}

// Reads the badge as a role of the name column; the badge column shows the same state as text.
Badge badgeOf(const OrganizeTreeModel& model, const char* key)
{
    return Badge(at(model, key).data(OrganizeTreeModel::badgeRole).toInt());
}

// A key grows by one "#" part for each level: account, then year, then folder. INBOX occurs under
// both years, so a folder is found by its whole key.
constexpr const char* year2021 = "name:a@example.cn#2021";
constexpr const char* year2019 = "name:a@example.cn#2019";
constexpr const char* big = "name:a@example.cn#2021#Big";
constexpr const char* inbox = "name:a@example.cn#2021#INBOX";

TEST(OrganizeTreeModel, ColumnsHoldTheYearTheCountAndTheSizeApart)
{
    OrganizeTreeModel model;
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    ASSERT_EQ(model.columnCount(), 4);
    const QStringList titles {QStringLiteral("年份"), QStringLiteral("邮件数"), QStringLiteral("大小"), QString()};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), titles.at(column)) << column;

    // Texts are UTF-8 literals, turned into QString when compared. The size stays a number, so the
    // expected text comes from the same formatter the rest of the program uses.
    struct Row {
        const char* key;
        const char* name;
        const char* folders; // the folder count beside a year, else nothing
        const char* count;
        qint64 bytes;
        const char* badge;
    };
    // Parents sum their children: Big's 11000 bytes and 300 in the year's INBOX make 11300, and
    // the 7 bytes of 2019 bring the account to 11307. The counts go the same way, 4 + 1 = 5.
    const Row rows[] = {
        {"name:a@example.cn", "a@example.cn", "", "5 封", 11307, ""},
        {year2021, "2021 年", "2 个文件夹", "4 封", 11300, "选择"},
        {big, "Big", "", "2 封", 11000, "选择"},
        {year2019, "2019 年", "1 个文件夹", "1 封", 7, "选择"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Stops here on a missing row, since the empty texts expected below would otherwise match
        // an invalid index.
        ASSERT_TRUE(at(model, row.key).isValid());
        EXPECT_EQ(shown(model, row.key, OrganizeTreeModel::nameColumn), QString::fromUtf8(row.name));
        EXPECT_EQ(at(model, row.key).data(OrganizeTreeModel::folderCountRole).toString(),
                  QString::fromUtf8(row.folders));
        EXPECT_EQ(shown(model, row.key, OrganizeTreeModel::countColumn), QString::fromUtf8(row.count));
        EXPECT_EQ(shown(model, row.key, OrganizeTreeModel::sizeColumn), CorvaneFormatters::byteCount(row.bytes));
        EXPECT_EQ(shown(model, row.key, OrganizeTreeModel::badgeColumn), QString::fromUtf8(row.badge));
    }
}

// The badges say what is archived; a folder of a year ticked whole is taken
// along ("已包含") while its own box stays clear, as the tick rules keep it.
TEST(OrganizeTreeModel, BadgesAndBoxesOfEachSelection)
{
    enum class Op { tickYear, tickBig, tickInbox, selectAll };
    // The operations run in order on a fresh model. The box of Big is expected apart from its
    // badge because the two differ under a ticked year; other is the badge of 2019, which shows
    // whether a tick reaches beyond its own year.
    struct Case {
        const char* name;
        QList<Op> ops;
        Badge year;
        Badge big;
        Badge inbox;
        Qt::CheckState bigBox;
        Badge other;
    };
    // Order matters in the fifth case: ticking Big under a ticked year narrows the choice to Big,
    // so the year turns partial and INBOX goes back to select. Ticking both folders one by one
    // makes the year selected, yet the folders read selected, not included, as they keep their own
    // ticks.
    const Case cases[] = {
        {"nothing", {}, Badge::select, Badge::select, Badge::select, Qt::Unchecked, Badge::select},
        {"a year", {Op::tickYear}, Badge::selected, Badge::included, Badge::included, Qt::Unchecked, Badge::select},
        {"a folder", {Op::tickBig}, Badge::partial, Badge::selected, Badge::select, Qt::Checked, Badge::select},
        {"every folder", {Op::tickBig, Op::tickInbox}, Badge::selected, Badge::selected, Badge::selected, Qt::Checked,
         Badge::select},
        {"a folder of a ticked year", {Op::tickYear, Op::tickBig}, Badge::partial, Badge::selected, Badge::select,
         Qt::Checked, Badge::select},
        {"select all", {Op::selectAll}, Badge::selected, Badge::included, Badge::included, Qt::Unchecked,
         Badge::selected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrganizeTreeModel model;
        model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
        for (Op op : c.ops) {
            switch (op) {
            case Op::tickYear: model.setData(at(model, year2021), Qt::Checked, Qt::CheckStateRole); break;
            case Op::tickBig: model.setData(at(model, big), Qt::Checked, Qt::CheckStateRole); break;
            case Op::tickInbox: model.setData(at(model, inbox), Qt::Checked, Qt::CheckStateRole); break;
            // A toggle: it selects everything here because nothing is ticked before it.
            case Op::selectAll: model.toggleSelectAll(); break;
            }
        }
        EXPECT_EQ(badgeOf(model, year2021), c.year);
        EXPECT_EQ(badgeOf(model, big), c.big);
        EXPECT_EQ(badgeOf(model, inbox), c.inbox);
        EXPECT_EQ(badgeOf(model, year2019), c.other);
        EXPECT_EQ(at(model, big).data(Qt::CheckStateRole).value<Qt::CheckState>(), c.bigBox);
        // The account row carries no badge in any case, even when all its years are selected.
        EXPECT_EQ(badgeOf(model, "name:a@example.cn"), Badge::none);
        EXPECT_EQ(shown(model, big, OrganizeTreeModel::badgeColumn), OrganizeTreeModel::badgeText(c.big));
    }
    // The literal words are pinned here, as the loop compares the column only with badgeText
    // itself.
    EXPECT_EQ(OrganizeTreeModel::badgeText(Badge::select), QStringLiteral("选择"));
    EXPECT_EQ(OrganizeTreeModel::badgeText(Badge::selected), QStringLiteral("已选"));
    EXPECT_EQ(OrganizeTreeModel::badgeText(Badge::partial), QStringLiteral("部分"));
    EXPECT_EQ(OrganizeTreeModel::badgeText(Badge::included), QStringLiteral("已包含"));
}

TEST(OrganizeTreeModel, ABadgeChangeIsSignalledOnItsColumn)
{
    OrganizeTreeModel model;
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    // Gathers the keys of the rows whose badge was announced as changed. A view repaints from
    // these signals, so a folder left out would go on showing its old badge.
    QSet<QString> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         // An empty role list means, by Qt's contract, that any role may have
                         // changed, so it counts as a badge change.
                         if (!roles.isEmpty() && !roles.contains(OrganizeTreeModel::badgeRole))
                             return;
                         if (to.column() < OrganizeTreeModel::badgeColumn)
                             return;
                         // A changed range lies under one parent, so its rows are siblings. The
                         // key is read in the column where the range starts, which need not be the
                         // name column.
                         for (int row = from.row(); row <= to.row(); ++row)
                             changed.insert(from.siblingAtRow(row).data(OrganizeTreeModel::keyRole).toString());
                     });
    model.setData(at(model, year2021), Qt::Checked, Qt::CheckStateRole);
    // The year and the folders it now takes along.
    EXPECT_TRUE(changed.contains(QString::fromUtf8(year2021)));
    EXPECT_TRUE(changed.contains(QString::fromUtf8(big)));
    EXPECT_TRUE(changed.contains(QString::fromUtf8(inbox)));
}

// Which years are open is kept by key: a new tree opens the same years, a
// year that is gone opens nothing and opens again when it comes back.
TEST(OrganizeTreeModel, OpenYearsOutlastANewTree)
{
    OrganizeTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    const QModelIndex account = at(model, "name:a@example.cn");
    EXPECT_TRUE(model.isExpanded(account)); // a header, always open
    EXPECT_FALSE(model.isExpanded(at(model, year2021)));

    // Counts real changes: opening 2021, opening 2019 and closing 2019 make three. The calls on
    // the account and on a folder must add none.
    QSignalSpy opened(&model, &OrganizeTreeModel::expansionChanged);
    model.setExpanded(at(model, year2021), true);
    model.setExpanded(at(model, year2019), true);
    model.setExpanded(at(model, year2019), false);
    model.setExpanded(account, false); // not a year: nothing
    model.setExpanded(at(model, big), true);
    EXPECT_EQ(opened.count(), 3);
    EXPECT_TRUE(model.isExpanded(account));
    EXPECT_FALSE(model.isExpanded(at(model, big)));
    // The account reads as expanded but is not in this set, which holds years alone.
    EXPECT_EQ(model.expandedYearKeys(), QSet<QString> {QString::fromUtf8(year2021)});
    EXPECT_TRUE(at(model, year2021).data(OrganizeTreeModel::expandedRole).toBool());
    // The tooltip names what a click would do next, so an open year offers to close and a closed
    // one to open.
    EXPECT_EQ(at(model, year2021).data(Qt::ToolTipRole).toString(), QStringLiteral("收起文件夹明细"));
    EXPECT_EQ(at(model, year2019).data(Qt::ToolTipRole).toString(), QStringLiteral("展开查看文件夹明细"));

    struct Step {
        const char* name;
        QList<MailMessageRecord> tree;
        bool open2021;
    };
    // The steps share one model and build on each other. Dropping the first four candidates
    // removes 2021 whole; the last step then finds it open without a new setExpanded call.
    const Step steps[] = {
        {"the same tree again", candidates, true},
        {"2021 gone", candidates.mid(4), false},
        {"2021 back", candidates, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        model.setTree(*OrganizeCandidates::computeOrganizeYearSections(step.tree, {}));
        // While 2021 is gone its index is invalid, and isExpanded must answer false for that.
        EXPECT_EQ(model.isExpanded(at(model, year2021)), step.open2021);
        EXPECT_FALSE(model.isExpanded(at(model, year2019)));
    }
}

TEST(OrganizeTreeModel, KeysFindTheirRows)
{
    OrganizeTreeModel model;
    model.setTree(*OrganizeCandidates::computeOrganizeYearSections(candidates, {}));
    // Asks the model's own lookup and reads the key back, so a row of the wrong year or level
    // would show.
    for (const char* key : {"name:a@example.cn", year2021, big, inbox, year2019, "name:a@example.cn#2019#INBOX"}) {
        const QModelIndex found = model.indexOfKey(QString::fromUtf8(key));
        ASSERT_TRUE(found.isValid()) << key;
        EXPECT_EQ(found.data(OrganizeTreeModel::keyRole).toString(), QString::fromUtf8(key));
    }
    // A well-formed key of a year without mail, and an empty key, give an invalid index, not a
    // nearby row.
    EXPECT_FALSE(model.indexOfKey(QStringLiteral("name:a@example.cn#2020")).isValid());
    EXPECT_FALSE(model.indexOfKey(QString()).isValid());
}

} // namespace
