#include "ui/mainwindow/OrganizePage.h"
#include "ui/mainwindow/CandidateTreeView.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "ui/kit/StatusViews.h"

#include "state/CandidateTreeFixtures.h"
#include "mainwindow/PageStores.h"
#include "support/HungVolumes.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedMailApplication.h"
#include "support/SmallTemporaryFolder.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/MailClientDatabase.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>

namespace {

using CandidateTreeFixtures::candidates;
using CandidateTreeFixtures::find;

// The page as after a scan that found the five candidates.
void showScannedCandidates(OrganizePage& page, PageTests::PageStores& stores)
{
    page.setFactsAdjustment([](OrganizeRules::HomeFacts& facts) {
        facts.hasScanDisplayData = true;
        facts.messagesEmpty = false;
        facts.archiveCandidateCount = 5;
        // The test's home holds no mail store, so the state reports no
        // readable account; the page is tested as if accounts were found.
        facts.accountLoadFailureMessage.reset();
    });
    stores.runs.candidateTree().setStagedCandidates(candidates);
}

namespace {

// The archive destination remembered in the preferences and read back, as at a start.
void rememberDestination(PageTests::PageStores& stores, const QString& path)
{
    stores.preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), path);
    stores.destinations.restoreTransferDestination();
}

// The stores of a page whose archive destination is an existing folder.
struct WithDestination {
    PageTests::PageStores stores;
    QTemporaryDir destination;

    WithDestination() { rememberDestination(stores, destination.path()); }
};

} // namespace

TEST(OrganizePage, ATickedFolderGoesToTheConfirmationWindow)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));

    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    auto* primary = page.findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), QStringLiteral("开始归档"));

    // Open the year with a click on its text, then tick the folder through its badge.
    auto* tree = qobject_cast<CandidateTreeView*>(page.treeView());
    ASSERT_NE(tree, nullptr);
    const QModelIndex year = find(*tree->model(), QStringLiteral("name:a@example.cn#2021"));
    ASSERT_TRUE(year.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(year).center());
    ASSERT_TRUE(tree->isExpanded(year));
    QCoreApplication::processEvents();
    const QModelIndex big = find(*tree->model(), QStringLiteral("name:a@example.cn#2021#Big"));
    ASSERT_TRUE(big.isValid());
    const QRect badge = tree->badgeRect(big);
    ASSERT_TRUE(badge.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, badge.center());
    ASSERT_EQ(big.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(primary->text(), QStringLiteral("归档选中"));

    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(stores.runs.selectedArchiveMessageIDs(),
              (QSet<QString> {QStringLiteral("/m/f1"), QStringLiteral("/m/f2")}));
}

TEST(OrganizePage, NothingTickedSendsEveryCandidate)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    page.runOrganizePrimaryAction();
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(stores.runs.selectedArchiveMessageIDs().size(), 5);
    // The tree's ticks stay as they were.
    EXPECT_TRUE(page.treeModel()->summary().isEmpty());
}

// Off the Mac the store is a copy of a Mac's and the originals are deleted on
// the Mac: the tree's note counts the mail downloaded there, and a folder on
// this machine's own disk draws no warning that archiving into it frees no
// room. On the Mac both stay as they are.
TEST(OrganizePage, OffTheMacTheTreeNoteAndTheDestinationSpeakOfTheMac)
{
    for (const bool onMac : {true, false}) {
        SCOPED_TRACE(onMac ? "on the Mac" : "off the Mac");
        const Fixtures::ScopedMailApplication mailApplication(onMac);
        WithDestination setup;
        OrganizePage page(setup.stores.stores());
        showScannedCandidates(page, setup.stores);
        page.setFactsAdjustment([](OrganizeRules::HomeFacts& facts) {
            facts.hasScanDisplayData = true;
            facts.messagesEmpty = false;
            facts.archiveCandidateCount = 5;
            facts.accountLoadFailureMessage.reset();
            facts.destinationConnected = true;
            facts.destinationOnInternalDisk = true;
        });
        page.resize(1000, 800);
        page.show();
        ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
        auto* warning = page.findChild<QLabel*>(QStringLiteral("organizeInternalDiskWarning"));
        auto* footnote = page.findChild<QLabel*>(QStringLiteral("organizeFootnote"));
        ASSERT_NE(warning, nullptr);
        ASSERT_NE(footnote, nullptr);
        EXPECT_EQ(warning->isVisibleTo(&page), onMac);
        EXPECT_EQ(footnote->text().contains(QStringLiteral("尚未归档的本机邮件")), onMac)
            << footnote->text().toStdString();
        EXPECT_EQ(footnote->text().contains(QStringLiteral("尚未归档、Mac 上已下载的邮件")), !onMac)
            << footnote->text().toStdString();
    }
}

TEST(OrganizePage, WithoutADestinationTheChooserIsAskedInstead)
{
    PageTests::PageStores stores;
    OrganizePage page(stores.stores());
    QSignalSpy choose(&page, &OrganizePage::chooseDestinationRequested);
    QSignalSpy confirm(&page, &OrganizePage::archiveConfirmationRequested);
    page.backupMessageIDs({QStringLiteral("/m/y1")});
    EXPECT_EQ(choose.count(), 1);
    EXPECT_EQ(confirm.count(), 0);
    EXPECT_TRUE(stores.runs.selectedArchiveMessageIDs().isEmpty());
}

// The destination on a hung network or cloud mount: the page's facts, worked
// out on the window's thread after every change, take what the destinations
// store last saw of the folder and never ask the folder themselves.
TEST(OrganizePage, AHungDestinationNeverHoldsTheWindowsThread)
{
    PageTests::PageStores stores;
    const QString mount = stores.home.path() + QStringLiteral("/nas");
    const QString destination = mount + QStringLiteral("/归档");
    ASSERT_TRUE(QDir().mkpath(destination));
    HungVolumes hung(mount);
    rememberDestination(stores, destination);
    ASSERT_TRUE(hung.waitUntilHeld());

    OrganizePage page(stores.stores());
    page.resize(1000, 700);
    page.show();
    const auto facts = [&] { return OrganizeRules::HomeFacts::fromState(stores.stores()); };
    // Not looked at yet: no tag says it is gone, none that it is on this machine.
    EXPECT_TRUE(facts().destinationConnected);
    EXPECT_FALSE(facts().destinationOnInternalDisk);
    // A change of each kind the page follows works its facts out again.
    stores.runs.showCandidateCount(3);
    stores.scan.list().setFilterYears({2020});
    stores.destinations.setArchiveLocations({});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();

    // The mount answers: what the look found is published and shown.
    hung.release();
    ASSERT_TRUE(stores.settle());
    EXPECT_TRUE(facts().destinationConnected);
    EXPECT_TRUE(facts().destinationOnInternalDisk);
    EXPECT_EQ(stores.destinations.destinationFilesystemName(), std::optional<QString>(QStringLiteral("NFS")));
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
}

// The page listens to the change signals of what its facts read, not to a
// catch-all: a change of a value in any store it shows redraws it.
TEST(OrganizePage, AChangeOfAnyValueItShowsRefreshesIt)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    int refreshes = 0;
    page.setFactsAdjustment([&refreshes](OrganizeRules::HomeFacts&) { ++refreshes; });
    ASSERT_TRUE(stores.settle());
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
        {"destination (destinations store)", [&] { stores.destinations.setTransferDestination(other.path()); }},
        {"scanned list",
         [&] {
             stores.scan.run().publishList({StateTests::record(stores.home.path() + "/a.emlx", "A", date)},
                                           std::nullopt);
         }},
        {"candidate count (runs store)", [&] { stores.runs.showCandidateCount(42); }},
        {"list years", [&] { stores.scan.list().setFilterYears({2020}); }},
        {"account filter", [&] { stores.operations.setFilterAccountPrefixes({QStringLiteral("imap://A")}); }},
        {"library (library store)", [&] { stores.library.setArchivedEntries({entry}); }},
        {"a scan", [&] { stores.scan.run().scan(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = refreshes;
        c.change();
        ASSERT_TRUE(stores.settle());
        QCoreApplication::processEvents();
        EXPECT_GT(refreshes, before);
    }

    // What it shows follows: the destination's name and the count.
    auto* name = page.findChild<QLabel*>(QStringLiteral("organizeDestinationName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().contains(QDir(other.path()).dirName()) || name->toolTip() == other.path());
}

} // namespace

namespace {

QString keyAt(const QTreeView& tree, const QPoint& point)
{
    return tree.indexAt(point).data(OrganizeTreeModel::keyRole).toString();
}

// Candidates of `years` years of one account, two folders each, so the tree
// is longer than its view once a few years are open.
QList<MailMessageRecord> manyYears(int years)
{
    QList<MailMessageRecord> list;
    for (int y = 0; y < years; ++y) {
        for (const char* mailbox : {"INBOX", "Sent"}) {
            const QByteArray id = "/m/" + QByteArray::number(y) + mailbox;
            list << CandidateTreeFixtures::message(id.constData(), mailbox, 2000 + y, 1000 + y);
        }
    }
    return list;
}

} // namespace

// Accounts are headers that stay open; a year opens and closes with a click
// on its row, Return or the arrow keys, and stays open over a new tree.
TEST(CandidateTreeView, YearsOpenOnAClickAndStayOpenOverANewTree)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    auto* tree = qobject_cast<CandidateTreeView*>(page.treeView());
    ASSERT_NE(tree, nullptr);
    OrganizeTreeModel& model = *page.treeModel();
    const auto index = [&](const char* key) { return model.indexOfKey(QString::fromUtf8(key)); };
    const QModelIndex account = index("name:a@example.cn");
    EXPECT_TRUE(tree->isExpanded(account));
    EXPECT_FALSE(tree->isExpanded(index("name:a@example.cn#2021")));

    struct Step {
        const char* name;
        std::function<void()> act;
        bool open2021;
        bool open2019;
    };
    const Step steps[] = {
        {"a click on the year's text",
         [&] {
             const QRect row = tree->visualRect(index("name:a@example.cn#2021"));
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
         },
         true, false},
        {"a click on its count closes it",
         [&] {
             const QModelIndex count = index("name:a@example.cn#2021").siblingAtColumn(OrganizeTreeModel::countColumn);
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(count).center());
         },
         false, false},
        {"Return on the current year",
         [&] {
             tree->setFocus();
             tree->setCurrentIndex(index("name:a@example.cn#2019"));
             QTest::keyClick(tree, Qt::Key_Return);
         },
         false, true},
        {"the left arrow closes it", [&] { QTest::keyClick(tree, Qt::Key_Left); }, false, false},
        {"the right arrow opens it", [&] { QTest::keyClick(tree, Qt::Key_Right); }, false, true},
        {"the left arrow on an account leaves it open",
         [&] {
             tree->setCurrentIndex(account);
             QTest::keyClick(tree, Qt::Key_Left);
         },
         false, true},
        {"a click on the badge ticks without opening",
         [&] {
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                               tree->badgeRect(index("name:a@example.cn#2021")).center());
         },
         false, true},
        {"a new tree", [&] { stores.runs.candidateTree().setStagedCandidates(candidates); }, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(tree->isExpanded(index("name:a@example.cn")));
        EXPECT_EQ(tree->isExpanded(index("name:a@example.cn#2021")), step.open2021);
        EXPECT_EQ(tree->isExpanded(index("name:a@example.cn#2019")), step.open2019);
        EXPECT_EQ(model.isExpanded(index("name:a@example.cn#2019")), step.open2019);
    }
    EXPECT_EQ(index("name:a@example.cn#2021").data(OrganizeTreeModel::badgeRole).toInt(),
              int(OrganizeTreeModel::Badge::selected));
    // Space on a row ticks it.
    tree->setCurrentIndex(index("name:a@example.cn#2019#INBOX"));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(index("name:a@example.cn#2019#INBOX").data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
}

// The page's scrolling column and the row of the tree at the top of its view.
QScrollArea* pageScroll(OrganizePage& page)
{
    return page.findChild<QScrollArea*>(QStringLiteral("organizeScroll"));
}

QString keyAtPageTop(OrganizePage& page)
{
    QTreeView* tree = page.treeView();
    const int top = tree->viewport()->mapFrom(pageScroll(page)->viewport(), QPoint(0, 1)).y();
    return keyAt(*tree, QPoint(1, top));
}

void settleLayout()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// A new tree (after a run, a rescan, a filter) keeps the row at the top of
// the view where it was, not the first row or the same pixel offset.
TEST(CandidateTreeView, TheTopRowStaysOverANewTree)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    const QList<MailMessageRecord> all = manyYears(30);
    stores.runs.candidateTree().setStagedCandidates(all);
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    settleLayout();
    auto* tree = qobject_cast<CandidateTreeView*>(page.treeView());
    ASSERT_NE(tree, nullptr);
    OrganizeTreeModel& model = *page.treeModel();
    const QModelIndex account = model.index(0, 0);
    ASSERT_EQ(model.rowCount(account), 30);
    // Open a few years near the top and scroll the page to one further down.
    for (int y = 0; y < 4; ++y)
        model.setExpanded(model.index(y, 0, account), true);
    settleLayout();
    const QString target = model.index(12, 0, account).data(OrganizeTreeModel::keyRole).toString();
    QScrollArea* scroll = pageScroll(page);
    ASSERT_NE(scroll, nullptr);
    const int targetTop = tree->viewport()->mapTo(scroll->widget(), tree->visualRect(model.indexOfKey(target)).topLeft()).y();
    scroll->verticalScrollBar()->setValue(targetTop);
    QCoreApplication::processEvents();
    ASSERT_EQ(keyAtPageTop(page), target);

    struct Step {
        const char* name;
        QList<MailMessageRecord> candidates;
        QString top;
    };
    // Dropping the two newest years (the last of the list, the first rows of
    // the tree) moves every row below them up; the top row stays the top row.
    const Step steps[] = {
        {"the same candidates again", all, target},
        {"rows above it gone", all.mid(0, all.size() - 4), target},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        stores.runs.candidateTree().setStagedCandidates(step.candidates);
        ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
        settleLayout();
        EXPECT_EQ(keyAtPageTop(page), step.top);
        EXPECT_TRUE(tree->isExpanded(model.index(0, 0, model.index(0, 0))));
    }
}

// One scroll: the tree is as tall as its open rows and never scrolls inside
// the scrolling page, at the smallest window and at the default one; the
// current row moved with the keys is kept in the page's view.
TEST(CandidateTreeView, ThePageIsTheOneThingThatScrolls)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    stores.runs.candidateTree().setStagedCandidates(manyYears(30));
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    auto* tree = qobject_cast<CandidateTreeView*>(page.treeView());
    ASSERT_NE(tree, nullptr);
    OrganizeTreeModel& model = *page.treeModel();
    const QModelIndex account = model.index(0, 0);
    for (const QSize size : {QSize(1000, 560), QSize(1240, 800)}) {
        SCOPED_TRACE(size.height());
        page.resize(size);
        for (const bool open : {false, true}) {
            model.setExpanded(model.index(2, 0, account), open);
            settleLayout();
            EXPECT_EQ(tree->verticalScrollBar()->maximum(), 0) << "the tree scrolls inside the page";
            const QModelIndex last = model.index(model.rowCount(account) - 1, 0, account);
            EXPECT_LE(tree->visualRect(last).bottom(), tree->viewport()->height()) << "its last row is cut off";
            EXPECT_GT(pageScroll(page)->verticalScrollBar()->maximum(), 0);
        }
    }
    // The keys walk down the tree; the page follows the current row.
    pageScroll(page)->verticalScrollBar()->setValue(0);
    tree->setFocus();
    tree->setCurrentIndex(model.index(0, 0, account));
    for (int i = 0; i < 25; ++i)
        QTest::keyClick(tree, Qt::Key_Down);
    QCoreApplication::processEvents();
    QScrollArea* scroll = pageScroll(page);
    const QRect current(tree->viewport()->mapTo(scroll->viewport(), tree->visualRect(tree->currentIndex()).topLeft()),
                        tree->visualRect(tree->currentIndex()).size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(current)) << current.top() << " in " << scroll->viewport()->height();
}

// After a run the sheet closes over a page scrolled down to the tree: the
// result's banner is brought into view.
TEST(OrganizePage, ANewRunResultIsScrolledIntoView)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    stores.runs.candidateTree().setStagedCandidates(manyYears(30));
    page.resize(1000, 560);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    settleLayout();
    QScrollArea* scroll = pageScroll(page);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    auto* banner = page.findChild<QWidget*>(QStringLiteral("organizeRunBanner"));
    ASSERT_NE(banner, nullptr);

    EmailArchiveRunResult result;
    result.requestedCount = 3;
    result.archivedCount = 3;
    page.setFactsAdjustment([&](OrganizeRules::HomeFacts& facts) {
        facts.hasScanDisplayData = true;
        facts.messagesEmpty = false;
        facts.archiveCandidateCount = 5;
        facts.accountLoadFailureMessage.reset();
        facts.lastRunEnd = OrganizeRules::HomeFacts::RunEnd {result, std::nullopt, setup.destination.path()};
    });
    settleLayout();
    ASSERT_TRUE(banner->isVisible());
    const QRect shown(banner->mapTo(scroll->viewport(), QPoint(0, 0)), banner->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << shown.top() << ".." << shown.bottom();
}

namespace {

// Before any scan the page guides: the four steps with the current one's
// button primary; no success mark, no size of nothing, no "打开归档库".
TEST(OrganizePage, BeforeAnyScanTheGuideLeadsStepByStep)
{
    struct Case {
        const char* name;
        bool destination;
        int current;
        const char* signal;
    };
    for (const Case c : {Case {"no destination", false, 0, "choose"}, Case {"destination chosen", true, 1, "scan"}}) {
        SCOPED_TRACE(c.name);
        PageTests::PageStores stores;
        QTemporaryDir destination;
        if (c.destination)
            rememberDestination(stores, destination.path());
        OrganizePage page(stores.stores());
        page.setFactsAdjustment([](OrganizeRules::HomeFacts& facts) {
            // As if the accounts were found (the test's home holds no mail store).
            facts.accountLoadFailureMessage.reset();
            MailDataScanner::MailAccount account;
            account.urlPrefix = QStringLiteral("imap://A");
            facts.availableAccounts = {account};
        });
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(stores.settle());
        QCoreApplication::processEvents();
        EXPECT_EQ(int(page.mainArea()), int(OrganizeRules::MainArea::firstRun));

        EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("organizeGuide"))->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("organizeSummaryCard"))->isVisible());
        EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"))->isVisible());
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            EXPECT_NE(label->text(), QStringLiteral("0 KB"));
            EXPECT_NE(label->text(), QStringLiteral("已完成"));
        }
        for (const QPushButton* button : page.findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                EXPECT_NE(button->text(), QStringLiteral("打开归档库"));
            }
        }
        // One primary button on the page: the current step's.
        QList<QPushButton*> primaries;
        for (QPushButton* button : page.findChildren<QPushButton*>()) {
            if (button->isVisible() && button->property("twRole").toString() == QLatin1String("primary"))
                primaries << button;
        }
        ASSERT_EQ(primaries.size(), 1);
        auto* current = page.findChild<StatusViews::GuideStepRow*>(QStringLiteral("organizeGuideStep%1").arg(c.current + 1));
        ASSERT_NE(current, nullptr);
        EXPECT_TRUE(current->isCurrent());
        EXPECT_EQ(primaries.first(), current->button());

        QSignalSpy choose(&page, &OrganizePage::chooseDestinationRequested);
        QSignalSpy scan(&page, &OrganizePage::refreshAllRequested);
        QTest::mouseClick(primaries.first(), Qt::LeftButton);
        EXPECT_EQ(choose.count(), QLatin1String(c.signal) == QLatin1String("choose") ? 1 : 0);
        EXPECT_EQ(scan.count(), QLatin1String(c.signal) == QLatin1String("scan") ? 1 : 0);
    }
}

// The scan range the yearly distribution or the sidebar set shows on the
// page as a chip; its clear button lifts it.
TEST(OrganizePage, TheScanRangeShowsAsAChipThatClearsIt)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    OrganizePage page(stores.stores());
    showScannedCandidates(page, stores);
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !page.isBuildingTree(); }));
    auto* chip = page.findChild<StatusViews::FilterChip*>(QStringLiteral("organizeScanRangeChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->isVisible());

    stores.scan.list().setYearCutoff(2019);
    stores.scan.list().setOnlyBeforeCutoff(true);
    ASSERT_TRUE(StateTests::settleUntil([&] { return chip->isVisible(); }));
    EXPECT_EQ(chip->text(), QStringLiteral("扫描范围：截止 2019 年及以前"));

    QTest::mouseClick(chip->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(stores.scan.list().onlyBeforeCutoff());
    ASSERT_TRUE(StateTests::settleUntil([&] { return !chip->isVisible(); }));
}

} // namespace

// The card that says the mail cannot be read shows its whole explanation,
// wrapped in lines the width of the card allows, at every size of the
// window: nothing of it is cut at its top or bottom.
TEST(OrganizePage, TheAccessCardShowsItsWholeExplanationAtEverySize)
{
    PageTests::PageStores stores;
    OrganizePage page(stores.stores());
    const QString explanation
        = QStringLiteral("Mail 索引文件已损坏，或不是 Mail "
                         "的索引：/home/someone/copies/2025-03/Library/Mail/V10/MailData/Envelope Index。"
                         "这台电脑上没有 Apple Mail：请从 Mac 重新复制完整的 Mail 数据目录，然后再试一次。");
    page.setFactsAdjustment([&](OrganizeRules::HomeFacts& facts) {
        facts.scanning = false;
        facts.availableAccounts.clear();
        facts.accountLoadFailureMessage = explanation;
    });
    page.show();
    auto* card = page.findChild<QScrollArea*>(QStringLiteral("organizeAccessCard"));
    ASSERT_NE(card, nullptr);
    for (const QSize size : {QSize(560, 380), QSize(700, 520), QSize(1240, 840), QSize(620, 1100)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        page.resize(size);
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_TRUE(card->isVisible());
        QWidget* content = card->widget();
        for (const char* name : {"organizeAccessTitle", "organizeAccessMessage"}) {
            SCOPED_TRACE(name);
            auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            ASSERT_TRUE(label->isVisible());
            EXPECT_LE(label->width(), 540);
            EXPECT_LE(label->width(), card->viewport()->width());
            // Tall enough for every line at the width it has…
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            // …and wholly inside what the card scrolls through.
            const QRect where(label->mapTo(content, QPoint(0, 0)), label->size());
            EXPECT_TRUE(content->rect().contains(where))
                << where.y() << " " << where.bottom() << " of " << content->height();
        }
        auto* message = page.findChild<QLabel*>(QStringLiteral("organizeAccessMessage"));
        EXPECT_EQ(message->text(), explanation);
    }
}

// A full rescan from this page that fails (a temporary folder too full for
// the index's answers) says so on the page, with its reason and a way to
// scan again, above the guide the page showed before: the click is never
// met with the page as it was. A new scan takes the notice away.
TEST(OrganizePage, AScanThatFailsSaysWhyOnThePage)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    Fixtures::KitMessage message;
    message.subject = QStringLiteral("一封邮件");
    Fixtures::MailStoreBuilder(stores.home.path())
        .account(QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A"))
        .mailbox(QStringLiteral("INBOX"))
        .message(message)
        .build();
    OrganizePage page(stores.stores());
    page.resize(1000, 800);
    page.show();
    stores.scan.run().loadAccounts(true);
    ASSERT_TRUE(StateTests::settleUntil([&] { return !stores.scan.run().availableAccounts().isEmpty(); }));
    ASSERT_TRUE(stores.settle());
    auto* banner = page.findChild<StatusViews::Banner*>(QStringLiteral("organizeScanFailed"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    std::optional<Fixtures::SmallTemporaryFolder> full(std::in_place, 16 << 10);
    const QString reason = MailDataScanner::MailIndexQueryError::temporaryFolderFull(QDir::tempPath()).description();
    stores.scan.run().refreshAllMailData();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !stores.scan.run().state().isScanning(); }));
    ASSERT_TRUE(stores.settle());
    // The results page looks for the last scan, and finds none.
    stores.scan.run().loadCachedScanIfNeeded(false);
    ASSERT_TRUE(stores.settle());
    QCoreApplication::processEvents();
    EXPECT_EQ(int(page.mainArea()), int(OrganizeRules::MainArea::firstRun));
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("扫描失败"));
    bool reasonShown = false;
    for (const QLabel* label : banner->findChildren<QLabel*>())
        reasonShown = reasonShown || (label->isVisible() && label->text() == reason);
    EXPECT_TRUE(reasonShown) << qPrintable(reason);
    QSignalSpy again(&page, &OrganizePage::refreshAllRequested);
    QPushButton* action = nullptr;
    for (QPushButton* button : banner->findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == QStringLiteral("重新扫描"))
            action = button;
    ASSERT_NE(action, nullptr);
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(again.count(), 1);

    full.reset();
    stores.scan.run().scan();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !stores.scan.run().state().isScanning(); }));
    ASSERT_TRUE(stores.settle());
    EXPECT_EQ(stores.scan.run().state(), MailScanState::finished());
    EXPECT_FALSE(banner->isVisible());
}

// The card shown while the accounts cannot be read carries the lock only where
// a permission is what is missing: a missing program or an unusable index
// stands under a warning sign instead.
TEST(OrganizePage, TheAccessCardsLockIsOnlyForAMissingPermission)
{
    struct Case {
        const char* name;
        bool aboutAccess;
        const char* symbol;
    };
    const Case cases[] = {
        {"no permission", true, "lock.shield"},
        {"no sqlite3 program", false, "exclamationmark.triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageTests::PageStores stores;
        OrganizePage page(stores.stores());
        page.setFactsAdjustment([&](OrganizeRules::HomeFacts& facts) {
            facts.scanning = false;
            facts.availableAccounts.clear();
            facts.accountLoadFailureMessage
                = MailDataScanner::MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3")).description();
            facts.privacy = c.aboutAccess ? SidebarRules::PrivacySettingsOffer {}
                                          : SidebarRules::PrivacySettingsOffer {false, QString(), false};
        });
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(stores.settle());
        QCoreApplication::processEvents();
        ASSERT_EQ(int(page.mainArea()), int(OrganizeRules::MainArea::accessCard));
        auto* symbol = page.findChild<QLabel*>(QStringLiteral("organizeAccessSymbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->property("twSymbol").toString(), QLatin1String(c.symbol));
    }
}

// A store copied while the mail client wrote, whose index cannot be copied
// privately: its accounts are listed from the index's main file alone, and
// the page says above them that they and the list may not be complete, in
// the state's own words; once a new query reads the index whole it no longer
// does. A restart that shows the same accounts from the account cache says
// the same of them.
TEST(OrganizePage, AccountsReadFromPartOfTheMailIndexAreSaidToBeMaybeIncomplete)
{
    WithDestination setup;
    PageTests::PageStores& stores = setup.stores;
    Fixtures::KitMessage first;
    first.subject = QStringLiteral("主文件里的邮件");
    Fixtures::KitMessage last = first;
    last.subject = QStringLiteral("只在日志里的邮件");
    Fixtures::MailStoreBuilder(stores.home.path())
        .walModeCopiedMidWrite(1)
        .account(QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A"))
        .mailbox(QStringLiteral("INBOX"))
        .message(first)
        .message(last)
        .build();
    const auto restore = qScopeGuard([] { MailDataScanner::setPrivateCopiesRefusedForTesting(false); });
    OrganizePage page(stores.stores());
    page.resize(1000, 800);
    page.show();
    auto* banner = page.findChild<StatusViews::Banner*>(QStringLiteral("organizeIndexReadInPart"));
    ASSERT_NE(banner, nullptr);
    const auto expectSaid = [](const StatusViews::Banner* banner, bool said) {
        EXPECT_EQ(banner->isVisible(), said);
        if (!said)
            return;
        // No scan has run: no list stands below to be spoken of.
        EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("Mail 索引只读取了一部分 · 列出的邮箱可能不全"));
        const QLabel* detail = nullptr;
        for (const QLabel* label : banner->findChildren<QLabel*>())
            if (label != banner->titleLabel() && label->text().contains(QStringLiteral("只读取了索引主文件")))
                detail = label;
        ASSERT_NE(detail, nullptr);
        EXPECT_TRUE(detail->isVisible());
        EXPECT_EQ(
            detail->text(),
            MailDataScanner::mailClientDatabaseReadingNote(MailDataScanner::MailClientDatabaseReading::mainFileOnly));
        // The temporary folder it names is TMPDIR, which may hold any of these words.
        const QString sentence = QString(detail->text()).remove(QDir::tempPath());
        for (const char* raw : {"unable to open", "SQL", "(14)"})
            EXPECT_FALSE(sentence.contains(QLatin1String(raw))) << raw;
    };

    struct Case {
        const char* name;
        bool copiesRefused;
        bool said;
    };
    const Case cases[] = {
        {"only the main file could be read", true, true},
        {"read whole from a private copy", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailDataScanner::setPrivateCopiesRefusedForTesting(c.copiesRefused);
        stores.scan.run().setAvailableAccounts({});
        stores.scan.run().loadAccounts(true);
        ASSERT_TRUE(StateTests::settleUntil([&] { return !stores.scan.run().availableAccounts().isEmpty(); }));
        ASSERT_TRUE(stores.settle());
        QTest::qWait(0);
        expectSaid(banner, c.said);

        // A restart: a new scan store lists the accounts from the account
        // cache the query wrote, without reading the index.
        ScanStore restarted {{stores.mailRoot, stores.now, &stores.preferences}};
        restarted.run().loadAccounts(false);
        OrganizePage restartedPage({restarted, stores.presence, stores.destinations, stores.library, stores.join,
                                    stores.runs, stores.overview, stores.operations, stores.preferences,
                                    stores.home.path(), stores.mailRoot});
        restartedPage.resize(1000, 800);
        restartedPage.show();
        ASSERT_FALSE(restarted.run().availableAccounts().isEmpty());
        QTest::qWait(0);
        auto* restartedBanner
            = restartedPage.findChild<StatusViews::Banner*>(QStringLiteral("organizeIndexReadInPart"));
        ASSERT_NE(restartedBanner, nullptr);
        SCOPED_TRACE("after a restart");
        expectSaid(restartedBanner, c.said);
    }
}
