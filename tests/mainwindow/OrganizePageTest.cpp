#include "ui/mainwindow/OrganizePage.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"

#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>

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

} // namespace
