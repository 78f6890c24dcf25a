#include "ui/mainwindow/OrganizePage.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"

#include "state/CandidateTreeFixtures.h"
#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>

namespace {

using CandidateTreeFixtures::candidates;
using CandidateTreeFixtures::find;

// The page as after a scan that found the five candidates.
void showScannedCandidates(OrganizePage& page, CorvaneViewModel& viewModel)
{
    page.setFactsAdjustment([](OrganizeRules::HomeFacts& facts) {
        facts.hasScanDisplayData = true;
        facts.messagesEmpty = false;
        facts.archiveCandidateCount = 5;
        // The test's home holds no mail store, so the state reports no
        // readable account; the page is tested as if accounts were found.
        facts.accountLoadFailureMessage.reset();
    });
    viewModel.candidateTree().setStagedCandidates(candidates);
}

namespace {

// A state object whose archive destination is an existing folder.
struct WithDestination {
    StateTests::StateFixture fixture;
    QTemporaryDir destination;
    std::unique_ptr<CorvaneViewModel> viewModel = [this] {
        fixture.preferences.setValue(QLatin1String(CorvaneViewModel::transferDestinationKey), destination.path());
        return fixture.make();
    }();
};

} // namespace

TEST(OrganizePage, ATickedFolderGoesToTheConfirmationWindow)
{
    WithDestination setup;
    auto& viewModel = setup.viewModel;
    OrganizePage page(*viewModel);
    showScannedCandidates(page, *viewModel);
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));

    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    auto* primary = page.findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), QStringLiteral("开始归档"));

    // Tick the folder through its check box in the view.
    QTreeView* tree = page.treeView();
    const QModelIndex big = find(*tree->model(), QStringLiteral("name:a@example.cn#2021#Big"));
    ASSERT_TRUE(big.isValid());
    tree->expandAll();
    QCoreApplication::processEvents();
    const QRect rect = tree->visualRect(big);
    ASSERT_TRUE(rect.isValid());
    QStyleOptionViewItem option;
    option.rect = rect;
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
    ASSERT_EQ(big.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(primary->text(), QStringLiteral("归档选中"));

    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(viewModel->selectedArchiveMessageIDs(), (QSet<QString> {QStringLiteral("/m/f1"), QStringLiteral("/m/f2")}));
}

TEST(OrganizePage, NothingTickedSendsEveryCandidate)
{
    WithDestination setup;
    auto& viewModel = setup.viewModel;
    OrganizePage page(*viewModel);
    showScannedCandidates(page, *viewModel);
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    page.runOrganizePrimaryAction();
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(viewModel->selectedArchiveMessageIDs().size(), 5);
    // The tree's ticks stay as they were.
    EXPECT_TRUE(page.treeModel()->summary().isEmpty());
}

TEST(OrganizePage, WithoutADestinationTheChooserIsAskedInstead)
{
    StateTests::StateFixture fixture;
    auto viewModel = fixture.make();
    OrganizePage page(*viewModel);
    QSignalSpy choose(&page, &OrganizePage::chooseDestinationRequested);
    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    page.backupMessageIDs({QStringLiteral("/m/y1")});
    EXPECT_EQ(choose.count(), 1);
    EXPECT_EQ(confirm.count(), 0);
    EXPECT_TRUE(viewModel->selectedArchiveMessageIDs().isEmpty());
}

// The page listens to the change signals of what its facts read, not to a
// catch-all: a change of a value in any store it shows redraws it.
TEST(OrganizePage, AChangeOfAnyValueItShowsRefreshesIt)
{
    WithDestination setup;
    CorvaneViewModel& viewModel = *setup.viewModel;
    OrganizePage page(viewModel);
    int refreshes = 0;
    page.setFactsAdjustment([&refreshes](OrganizeRules::HomeFacts&) { ++refreshes; });
    ASSERT_TRUE(StateTests::settle(viewModel));
    QCoreApplication::processEvents();

    QTemporaryDir other;
    const QDateTime date(QDate(2020, 5, 1), QTime(9, 0), Qt::UTC);
    ArchivedEntry entry;
    entry.record.id = QStringLiteral("stable-key");
    entry.locationRootPath = other.path();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const QList<Case> cases {
        {"destination (destinations store)", [&] { viewModel.destinationsStore().setTransferDestination(other.path()); }},
        {"scanned list", [&] { viewModel.setMessages({StateTests::record(setup.fixture.home.path() + "/a.emlx", "A", date)}); }},
        {"candidate count (runs store)", [&] { viewModel.runsStore().showCandidateCount(42); }},
        {"list years", [&] { viewModel.setFilterYears({2020}); }},
        {"account filter", [&] { viewModel.setFilterAccountPrefixes({QStringLiteral("imap://A")}); }},
        {"library (library store)", [&] { viewModel.setArchivedEntries({entry}); }},
        {"a scan", [&] { viewModel.scan(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = refreshes;
        c.change();
        ASSERT_TRUE(StateTests::settle(viewModel));
        QCoreApplication::processEvents();
        EXPECT_GT(refreshes, before);
    }

    // What it shows follows: the destination's name and the count.
    auto* name = page.findChild<QLabel*>(QStringLiteral("organizeDestinationName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().contains(QDir(other.path()).dirName()) || name->toolTip() == other.path());
}

} // namespace
