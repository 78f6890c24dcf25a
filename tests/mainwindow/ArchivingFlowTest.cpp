// The archiving page on a store shaped like the sample store (two IMAP
// accounts, an Exchange account and a local store whose mail belongs to the
// first account), driven through the real window: scan, tick, confirm, run.
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/kit/Keyboard.h"
#include "ui/kit/SheetHost.h"
#include "state/runs/OrganizeCandidates.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/mainwindow/SidebarViews.h"
#include "state/runs/OrganizeTreeModel.h"
#include "state/runs/RunsStore.h"
#include "ui/kit/StatusViews.h"

#include "platform/Preferences.h"
#include "state/library/LibraryStore.h"
#include "mailstore/IndexAccess.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"
#include "support/JobWaits.h"
#include "records/CorvaneStores.h"
#include "records/JsonCoding.h"
#include "support/SmallTemporaryFolder.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString alex = QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D");
const QString chen = QStringLiteral("D4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70");
const QString local = QStringLiteral("6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E");

// Makes a message that differs from the others in subject, year and recipient. The date is fixed
// at 2 April, 09:00 UTC, far from a year's edge, so no time zone can move the message to another
// year of the tree. It carries one default attachment.
Fixtures::KitMessage mail(const QString& subject, int year, const QString& to)
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = QDateTime(QDate(year, 4, 2), QTime(9, 0), Qt::UTC);
    m.to = {{QString(), to}};
    m.attachments = {Fixtures::KitAttachment{}};
    return m;
}

// Lays out six messages in four accounts: three for zhang (two from 2021 in INBOX, one from 2019
// in another mailbox) and one each for alex, chen and the local store. Many numbers in the tests
// come from this layout: 4 accounts, 6 candidates, 2 messages in zhang's 2021 INBOX. Changing a
// message here means changing those numbers too.
void buildSampleShapedStore(const QString& home)
{
    Fixtures::MailStoreBuilder builder(home);
    // Three accounts are declared as system accounts; the local store further down has a mail
    // folder but no such entry, so it has no user name to serve as its title.
    builder.systemAccount({.identifier = zhang, .username = QStringLiteral("zhang.wei@example.cn"), .description = QStringLiteral("IMAP")})
        .systemAccount({.identifier = alex, .username = QStringLiteral("alex.chen@example.com"), .description = QStringLiteral("IMAP")})
        .systemAccount({.identifier = chen, .username = QStringLiteral("chen.jing@corp.example.net"), .description = QStringLiteral("Exchange")});
    builder.account(zhang, {.emailAddress = QStringLiteral("zhang.wei@example.cn")})
        .mailbox(QStringLiteral("INBOX"))
        .message(mail(QStringLiteral("季度报告"), 2021, QStringLiteral("zhang.wei@example.cn")))
        .message(mail(QStringLiteral("年会通知"), 2021, QStringLiteral("zhang.wei@example.cn")))
        .mailbox(QStringLiteral("工作"))
        .message(mail(QStringLiteral("项目排期"), 2019, QStringLiteral("zhang.wei@example.cn")));
    builder.account(alex, {.emailAddress = QStringLiteral("alex.chen@example.com")})
        .mailbox(QStringLiteral("INBOX"))
        .message(mail(QStringLiteral("Receipt"), 2022, QStringLiteral("alex.chen@example.com")));
    builder.account(chen, {.scheme = QStringLiteral("ews"), .emailAddress = QStringLiteral("chen.jing@corp.example.net")})
        .mailbox(QStringLiteral("Inbox"))
        .message(mail(QStringLiteral("Weekly sync"), 2020, QStringLiteral("chen.jing@corp.example.net")));
    builder.account(local, {.scheme = QStringLiteral("local")})
        .mailbox(QStringLiteral("归档 2015"), {.layout = Fixtures::KitMailbox::DataLayout::direct})
        .message(mail(QStringLiteral("旧照片"), 2015, QStringLiteral("zhang.wei@example.cn")));
    builder.build();
}

// Gives each test its own mail store, destination folder, support folder and preferences, so
// nothing carries over between tests. A test creates its ContentView as a local variable, which is
// destroyed before these members and can therefore use the environment for its whole life.
class ArchivingFlowTest : public ::testing::Test {
protected:
    // Builds the store before a window exists, then points the environment at it. The fatal checks
    // on the temporary folders come first: if one fails here, the test body is not run, so nothing
    // is written to an invalid path.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destination.isValid());
        buildSampleShapedStore(home.path());
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        // Sets the destination in advance, so the page's button can reach its archiving state
        // without a folder being chosen first.
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination.path());
    }

    // The window at the size the flows are drawn at, on screen.
    void shown(ContentView& view)
    {
        view.resize(1240, 840);
        view.show();
        // A fatal assertion returns from this helper and not from the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The window after a scan of every account (none chosen, as on a first start).
    void scanned(ContentView& view)
    {
        CorvaneViewModel& model = view.viewModel();
        // The accounts are listed in the background, so the scan has to wait until all four are
        // known.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 4; },
                                    Fixtures::jobsAnswerWithinMs));
        // An empty selection stands for all accounts; the six messages found at the end confirm
        // that none was left out.
        ASSERT_TRUE(model.scanRunStore().selectedAccountPrefixes().isEmpty());
        view.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                    Fixtures::jobsAnswerWithinMs));
        // A finished scan state does not mean the work that follows it is done. Waiting for the
        // job count to reach 0 keeps later steps from racing with jobs that still change the list
        // or the candidates.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        ASSERT_EQ(model.scanListStore().messages().size(), 6);
    }

    // The archiving page once the accounts are listed, before any scan.
    OrganizePage* pageBeforeAnyScan(ContentView& view)
    {
        // Fatal gtest assertions can be used only in functions that return void, so this helper
        // reports a timeout as nullptr and the caller asserts on it.
        if (!QTest::qWaitFor([&] { return view.viewModel().scanRunStore().availableAccounts().size() == 4; },
                             Fixtures::jobsAnswerWithinMs))
            return nullptr;
        view.openOrganizeHome();
        return view.findChild<OrganizePage*>();
    }

    // The archiving page once the tree of the scan is built.
    OrganizePage* pageWithTree(ContentView& view)
    {
        view.openOrganizeHome();
        auto* page = view.findChild<OrganizePage*>();
        if (!page)
            return nullptr;
        OrganizeTreeModel* tree = page->treeModel();
        // Both conditions are needed: the building flag alone could be read as false before
        // building has begun, and four rows, one per account, show that the tree holds the scan's
        // result.
        if (!QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 4; },
                             Fixtures::jobsAnswerWithinMs))
            return nullptr;
        return page;
    }

    // The ticked messages sent through the page's button, and the run
    // started in the confirmation window.
    void confirmAndStart(ContentView& view, OrganizePage* page)
    {
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        // The button's text is checked along with its enabled state because the same button
        // carries other titles in other states. A click before it reads "归档选中" might not be a
        // request to archive the ticked messages.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return primary->isEnabled() && primary->text() == QStringLiteral("归档选中"); },
                            Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(primary, Qt::LeftButton);
        QWidget* window = view.archiveSheetHost().sheet();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("确认归档"));
        // The tree keeps the ticks and the runs store keeps the selection the run will use. They
        // must be equal once the window is open, or the run would archive something other than
        // what was ticked.
        EXPECT_EQ(view.viewModel().runsStore().selectedArchiveMessageIDs(), page->treeModel()->selectedMessageIDs());
        auto* start = window->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        // The window enables its start button on its own schedule; a mouse click on a disabled
        // button would be ignored and the test would wait for a run that never began.
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(start, Qt::LeftButton);
    }

    QTemporaryDir home;
    QTemporaryDir destination;
    Fixtures::ScopedAppSupport appSupport;
    // The environment stores a plain pointer to this object, so it must live at least as long as
    // whatever uses the environment. Being declared before it, it is also destroyed after it.
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
};

TEST_F(ArchivingFlowTest, EveryScannedMessageIsFiledUnderItsOwnAccount)
{
    ContentView view(environment);
    view.show();
    scanned(view);
    CorvaneViewModel& model = view.viewModel();
    // Computes the tree directly from the candidates and accounts, bypassing the page, so that a
    // failure here points at the grouping and not at the view.
    const OrganizeTree tree = *OrganizeCandidates::computeOrganizeYearSections(
        model.runsStore().candidates(), model.scanRunStore().availableAccounts());
    struct Case {
        QString key;
        QString title;
        int count;
    };
    // The local store's title is taken from the account itself, since the builder gives it no
    // address to expect. The lambda returns an empty string if no local account is listed, which
    // the assertion after it catches.
    const QString localTitle = [&] {
        for (const auto& account : model.scanRunStore().availableAccounts()) {
            if (account.isLocalStore)
                return account.distinguishedLabel();
        }
        return QString();
    }();
    ASSERT_FALSE(localTitle.isEmpty());
    // The page works the list out off the main thread from the state's inputs: the same list.
    EXPECT_EQ(ArchiveCandidates::candidates(model.runsStore().candidateInputs()), model.runsStore().candidates());
    const QList<Case> expected {
        {"imap://" + zhang, QStringLiteral("zhang.wei@example.cn"), 3},
        {"imap://" + alex, QStringLiteral("alex.chen@example.com"), 1},
        {"imap://" + chen, QStringLiteral("chen.jing@corp.example.net"), 1},
        {"imap://" + local, localTitle, 1},
    };
    // Comparing sizes first rules out an extra section that the lookup by key below would not
    // notice.
    ASSERT_EQ(tree.size(), expected.size());
    for (const Case& c : expected) {
        SCOPED_TRACE(c.key.toStdString());
        const auto section = std::find_if(tree.cbegin(), tree.cend(), [&](const auto& s) { return s.key == c.key; });
        ASSERT_NE(section, tree.cend());
        EXPECT_EQ(section->title, c.title);
        EXPECT_EQ(section->count, c.count);
    }
}

TEST_F(ArchivingFlowTest, ATickedFolderIsConfirmedArchivedAndLeavesTheCandidates)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    scanned(view);
    OrganizePage* page = pageWithTree(view);
    ASSERT_NE(page, nullptr);
    OrganizeTreeModel* tree = page->treeModel();

    // Tick the 2021 inbox of the first account.
    const QString folderKey = "imap://" + zhang + "#2021#INBOX";
    QModelIndex folder;
    // Walks the three levels of the tree, account, year and folder, and stops the outer loops once
    // the folder is found. Searching by key keeps the test independent of the order in which the
    // rows are sorted.
    for (int a = 0; a < tree->rowCount() && !folder.isValid(); ++a) {
        const QModelIndex account = tree->index(a, 0);
        for (int y = 0; y < tree->rowCount(account) && !folder.isValid(); ++y) {
            const QModelIndex year = tree->index(y, 0, account);
            for (int f = 0; f < tree->rowCount(year); ++f) {
                if (tree->index(f, 0, year).data(OrganizeTreeModel::keyRole).toString() == folderKey)
                    folder = tree->index(f, 0, year);
            }
        }
    }
    ASSERT_TRUE(folder.isValid());
    // Ticks through the model's check-state role, the same entry point a check box in the view
    // uses, so the tree's own rules for ticking apply.
    ASSERT_TRUE(tree->setData(folder, Qt::Checked, Qt::CheckStateRole));
    const QSet<QString> ticked = tree->selectedMessageIDs();
    // The two messages of 2021 in that mailbox; the 2019 message of the same account lies in
    // another folder and must stay unticked.
    ASSERT_EQ(ticked.size(), 2);

    // The confirmation sheet holds exactly the ticked messages.
    ASSERT_NO_FATAL_FAILURE(confirmAndStart(view, page));
    CorvaneViewModel& model = view.viewModel();
    EXPECT_EQ(model.runsStore().selectedArchiveMessageIDs(), ticked);

    // The run ends, the sheet closes by itself and the copies are there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
    int copies = 0;
    // hasNext() already tells that a file is waiting before next() moves to it, so the body counts
    // once per file: with two copies it runs twice and then hasNext() is false. Subfolders are
    // searched because the copies need not lie directly in the destination.
    for (QDirIterator it(destination.path(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++copies;
    EXPECT_EQ(copies, 2);
    // Six scanned less two archived leaves four. The store reaches this after the sheet has
    // closed, so it is waited for and not read at once.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.runsStore().candidates().size() == 4; }, Fixtures::jobsAnswerWithinMs));
    for (const MailMessageRecord& candidate : model.runsStore().candidates())
        EXPECT_FALSE(ticked.contains(candidate.id));
    // The tree follows: the archived folder is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->summary().isEmpty(); },
                                Fixtures::jobsAnswerWithinMs));

    // The window closed without a word; the page says what the run did.
    auto* banner = page->findChild<StatusViews::Banner*>(QStringLiteral("organizeRunBanner"));
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, Fixtures::jobsAnswerWithinMs));
    const QString title = banner->titleLabel()->text();
    // The start and the end of the title are compared separately, which leaves the part between
    // them unchecked. The end names just the last component of the destination path.
    EXPECT_TRUE(title.startsWith(QStringLiteral("已归档 2 封 · "))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(QStringLiteral(" → ") + QDir(destination.path()).dirName())) << title.toStdString();
    ASSERT_NE(banner->closeButton(), nullptr);
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, Fixtures::jobsAnswerWithinMs));
    // Closing the banner must also clear the stored outcome of the run, not merely hide the
    // widget, or a later refresh could bring the banner back.
    EXPECT_FALSE(model.runsStore().lastRunEnd().has_value());
}

// A run on a ticked year: its result clears the ticks before the library is
// read back. The card's size and hero never fall back to the totals from
// before the run on the way to the new ones, and the tree stays on screen.
TEST_F(ArchivingFlowTest, AfterARunTheCardNeverShowsThePreRunTotals)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    scanned(view);
    OrganizePage* page = pageWithTree(view);
    ASSERT_NE(page, nullptr);
    OrganizeTreeModel* tree = page->treeModel();
    auto* hero = page->findChild<QLabel*>(QStringLiteral("organizeHeroValue"));
    auto* size = page->findChild<QLabel*>(QStringLiteral("organizeDisplayedBytes"));
    auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(size, nullptr);
    ASSERT_NE(primary, nullptr);
    CorvaneViewModel& model = view.viewModel();
    // The totals before the run are recorded only after they have settled at six messages with a
    // visible size. Recorded earlier, they could be a passing text, and the comparison below would
    // look for the wrong values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hero->text() == QStringLiteral("6 封") && size->isVisible(); },
                                Fixtures::jobsAnswerWithinMs));
    const QString oldHero = hero->text();
    const QString oldSize = size->text();

    // Tick the 2021 year of the first account.
    QModelIndex year;
    // Searches two levels deep for the year row, whose key is the account key plus "#2021",
    // without a mailbox part. Ticking it selects the year's messages in all its folders, here two.
    for (int a = 0; a < tree->rowCount() && !year.isValid(); ++a) {
        const QModelIndex account = tree->index(a, 0);
        for (int y = 0; y < tree->rowCount(account); ++y) {
            if (tree->index(y, 0, account).data(OrganizeTreeModel::keyRole).toString() == "imap://" + zhang + "#2021")
                year = tree->index(y, 0, account);
        }
    }
    ASSERT_TRUE(year.isValid());
    ASSERT_TRUE(tree->setData(year, Qt::Checked, Qt::CheckStateRole));
    ASSERT_EQ(tree->selectedMessageIDs().size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled() && primary->text() == QStringLiteral("归档选中"); },
                                Fixtures::jobsAnswerWithinMs));
    // If the two sizes were equal, a correct display of the ticked year would look just like a
    // fall back to the old totals, and the check below could not tell them apart.
    ASSERT_NE(size->text(), oldSize) << "the ticked year's size must differ from the totals for this test";
    ASSERT_NO_FATAL_FAILURE(confirmAndStart(view, page));

    // What the card shows after every event, until the run, the library
    // read-back and the recount are all done.
    struct Seen {
        QString hero;
        QString size;
        bool treeShown;
        bool operator==(const Seen&) const = default;
    };
    QList<Seen> seen;
    // Bounds the loop in case the page never comes to rest; the checks on the last state then fail
    // instead of the test hanging.
    QDeadlineTimer deadline(Fixtures::jobsAnswerWithinMs);
    int quiet = 0;
    // Runs the event loop one pass at a time and looks at the card after each, since a wait for
    // the end state would miss a wrong value shown briefly. It ends after five idle passes in a
    // row; one busy pass sets the count back to 0, so a short gap between two jobs is not taken
    // for the end.
    while (!deadline.hasExpired() && quiet < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // A hidden size label is recorded as empty text, because an old figure left in a label
        // nobody can see is no fault of the display.
        const Seen now {hero->text(), size->isVisible() ? size->text() : QString(),
                        page->mainArea() == OrganizeRules::MainArea::summary};
        if (seen.isEmpty() || !(seen.last() == now))
            seen.append(now);
        // The run passes through several stages, and each has its own sign of being over: the
        // sheet is gone, no job runs, the run's figures have arrived and the tree is rebuilt.
        // Leaving one out could end the recording before the new totals appear.
        const bool done = !view.archiveSheetHost().hasSheet() && model.runningJobCount() == 0
            && !model.operations().archiveRunFiguresPending() && !page->isBuildingTree();
        quiet = done ? quiet + 1 : 0;
        // Gives the worker threads time to progress instead of spinning on the event loop.
        QThread::msleep(1);
    }
    ASSERT_FALSE(seen.isEmpty());
    // Joins the recorded states into one line for the trace, so that a failure shows the whole
    // sequence and not just the offending step.
    QStringList trail;
    for (const Seen& s : seen)
        trail << s.hero + QLatin1Char('/') + s.size + (s.treeShown ? QString() : QStringLiteral("/no tree"));
    SCOPED_TRACE(trail.join(QStringLiteral(" | ")).toStdString());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i].hero.toStdString(), oldHero.toStdString()) << i;
        EXPECT_NE(seen[i].size.toStdString(), oldSize.toStdString()) << i;
        EXPECT_TRUE(seen[i].treeShown) << i;
    }
    // The waiting text must have been seen at least once. This shows that the loop did catch the
    // time between the run and the new totals, without which the checks above would prove little.
    EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](const Seen& s) { return s.hero == QStringLiteral("正在更新…"); }));
    // Six messages less the two archived. The last state must hold a real size again, not the
    // waiting text.
    EXPECT_EQ(seen.last().hero, QStringLiteral("4 封"));
    EXPECT_NE(seen.last().size, QStringLiteral("正在更新…"));
    EXPECT_TRUE(primary->isEnabled());
}

// From a scan's end until the figures and the tree agree the page shows one
// counting state: never "已完成", a size of nothing or the empty tree on the way.
TEST_F(ArchivingFlowTest, AScanEndsInOneCountingStateUntilTheTreeAgrees)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    CorvaneViewModel& model = view.viewModel();
    OrganizePage* page = pageBeforeAnyScan(view);
    ASSERT_NE(page, nullptr);
    auto* hero = page->findChild<QLabel*>(QStringLiteral("organizeHeroValue"));
    ASSERT_NE(hero, nullptr);
    view.refreshAllMailDataFromHome();
    // The scanning state is set before the call returns, as no events have been processed yet. The
    // recording below can therefore start in the scanning state.
    ASSERT_TRUE(model.scanRunStore().state().isScanning());

    // What the page shows after every event, until everything is done.
    QList<std::pair<OrganizeRules::MainArea, QString>> seen;
    QDeadlineTimer deadline(Fixtures::jobsAnswerWithinMs);
    int quiet = 0;
    // Same scheme as in the test above: one pass of events, one look at the page, and an end after
    // five quiet passes in a row. Here quiet means that the scan is over and no job is running.
    while (!deadline.hasExpired() && quiet < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const std::pair<OrganizeRules::MainArea, QString> now {page->mainArea(), hero->text()};
        if (seen.isEmpty() || seen.last() != now)
            seen.append(now);
        quiet = (!model.scanRunStore().state().isScanning() && model.runningJobCount() == 0) ? quiet + 1 : 0;
        QThread::msleep(1);
    }
    ASSERT_FALSE(seen.isEmpty());
    QStringList trail;
    for (const auto& [area, text] : seen)
        trail << QString::number(int(area)) + QLatin1Char(':') + text;
    SCOPED_TRACE(trail.join(QStringLiteral(" | ")).toStdString());
    EXPECT_EQ(seen.last(), std::make_pair(OrganizeRules::MainArea::summary, QStringLiteral("6 封")));
    bool scanEnded = false;
    // The last state is left out, as it is the summary already checked. In the others, the first
    // area that is not scanning marks the scan's end, and from there on only counting is allowed.
    // Scanning, counting, summary passes; scanning, summary, counting, summary fails at the second
    // state.
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        const auto area = seen[i].first;
        if (area != OrganizeRules::MainArea::scanning)
            scanEnded = true;
        if (scanEnded) {
            EXPECT_EQ(int(area), int(OrganizeRules::MainArea::counting)) << i;
        }
    }
    // Without a state between scanning and the summary the loop would have checked nothing, so
    // this requires that the counting state was really seen.
    EXPECT_TRUE(scanEnded);
}

// At the window's smallest size the footnote stays clear of the tree: the
// column scrolls instead of drawing one over the other.
TEST_F(ArchivingFlowTest, AtTheSmallestSizeTheFootnoteStaysClearOfTheTree)
{
    ContentView view(environment);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    scanned(view);
    view.openOrganizeHome();
    // The smallest window (1000 × 661) less its menu bar.
    view.resize(view.minimumSize());
    // Fixes the minimum size itself, because the layout checks below are meant for exactly this
    // height. If the minimum grew, they could pass without testing the tight case.
    ASSERT_EQ(view.size(), QSize(1000, 640));
    auto* page = view.findChild<OrganizePage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page->isBuildingTree() && page->mainArea() == OrganizeRules::MainArea::summary; },
                        Fixtures::jobsAnswerWithinMs));
    // Resizing and showing widgets posts layout requests that are handled later. Delivering them
    // now makes the geometry read below the final one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    auto* content = page->findChild<QWidget*>(QStringLiteral("organizeContent"));
    auto* footnote = page->findChild<QLabel*>(QStringLiteral("organizeFootnote"));
    QTreeView* tree = page->treeView();
    ASSERT_NE(content, nullptr);
    ASSERT_NE(footnote, nullptr);
    ASSERT_TRUE(tree->isVisible());
    ASSERT_TRUE(footnote->isVisible());
    // The tree and the footnote may have different parents, so their positions are mapped to the
    // scrolled content widget. Only in one coordinate system does testing the rectangles for
    // overlap mean something.
    const QRect treeRect(tree->mapTo(content, QPoint(0, 0)), tree->size());
    const QRect footnoteRect(footnote->mapTo(content, QPoint(0, 0)), footnote->size());
    EXPECT_FALSE(treeRect.intersects(footnoteRect))
        << "tree " << treeRect.top() << ".." << treeRect.bottom() << ", footnote " << footnoteRect.top() << ".."
        << footnoteRect.bottom();
    // The footnote's text fits its label, and the label lies inside the column.
    EXPECT_GE(footnote->height(), footnote->heightForWidth(footnote->width()));
    EXPECT_LE(footnoteRect.bottom(), content->height());
    // The space for the footnote must not be gained by squeezing the tree below its own minimum.
    EXPECT_GE(tree->height(), tree->minimumHeight());
}

} // namespace

namespace {

TEST_F(ArchivingFlowTest, AWindowLeftOpenAfterItsRunShowsTheResult)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    scanned(view);
    CorvaneViewModel& model = view.viewModel();
    QSet<QString> alexMail;
    // Picks the single message of the alex account by its account identifier and sets the
    // selection in the store directly, without going through the page's tree.
    for (const MailMessageRecord& candidate : model.runsStore().candidates()) {
        if (candidate.accountIdentifier == "imap://" + alex)
            alexMail.insert(candidate.id);
    }
    ASSERT_EQ(alexMail.size(), 1);
    model.runsStore().setSelectedArchiveMessageIDs(alexMail);
    // With false as the first argument the archiving sheet is still there after the run, and the
    // result is shown over it. The sidebar test below passes true and waits for the sheet to close
    // by itself.
    view.openArchiveSettings(false, true);
    // A QPointer becomes null when the widget is destroyed, so the last check of the test can tell
    // a closed and deleted sheet from an open one without touching freed memory.
    QPointer<QWidget> window = view.archiveSheetHost().sheet();
    ASSERT_NE(window, nullptr);
    auto* start = window->findChild<QPushButton*>(QStringLiteral("archiveButton"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    // While the message is archived, its subject stands under the bar, whole
    // (not a lone "…"), as the sheet lays it out.
    auto* subject = window->findChild<QLabel*>(QStringLiteral("archivingSubject"));
    ASSERT_NE(subject, nullptr);
    QStringList subjectsShown;
    // Records what the label shows at the moment the progress changes; after the run there would
    // be nothing left to look at. The label is the connection's context object, so the connection
    // ends with it.
    QObject::connect(&model.runsStore(), &RunsStore::emailArchiveProgressChanged, subject, [&] {
        const std::optional<EmailArchiveProgress>& progress = model.runsStore().emailArchiveProgress();
        if (!progress || !progress->currentSubject)
            return;
        // The text is fitted to the label's width, so pending layout requests are delivered first.
        // Otherwise the text could be read at a width the sheet does not keep.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        subjectsShown << *progress->currentSubject + u'|' + subject->text();
    });
    QTest::mouseClick(start, Qt::LeftButton);

    // The result lies on a sheet of its own over the archiving sheet, in the
    // same window.
    ArchiveResultView* result = nullptr;
    // The result view does not exist until the run ends, so it is looked up again on each turn,
    // and it must be visible as well as present.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            result = view.findChild<ArchiveResultView*>();
            return result && result->isVisible();
        },
        Fixtures::jobsAnswerWithinMs));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(result->window(), view.window());
    EXPECT_EQ(result->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(), QStringLiteral("归档完成"));
    ASSERT_FALSE(subjectsShown.isEmpty());
    // The expected and the shown subject were joined by '|', which the one subject in this run,
    // "Receipt", does not contain. Splitting gives the two halves back, and they are equal only if
    // the label was not shortened.
    for (const QString& shown : std::as_const(subjectsShown)) {
        const QStringList parts = shown.split(u'|');
        EXPECT_EQ(parts.value(1), parts.value(0));
    }
    QTest::mouseClick(result->findChild<QPushButton*>(QStringLiteral("resultDoneButton")), Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view.findChild<ArchiveResultView*>() == nullptr; }, Fixtures::jobsAnswerWithinMs));
    EXPECT_TRUE(window && window->isVisible());
}

// A scan that fails for want of room in the temporary folder leaves no
// result: the archiving page offers no "查看扫描结果" and one new scan, beside
// the reason it gives, and the sidebar's row says the scan failed, as the
// sidebar's scan status and the page do.
TEST_F(ArchivingFlowTest, AScanThatFailsOffersNoResultAndOneNewScan)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    CorvaneViewModel& model = view.viewModel();
    OrganizePage* page = pageBeforeAnyScan(view);
    ASSERT_NE(page, nullptr);
    auto* scan = page->findChild<QPushButton*>(QStringLiteral("organizeScanButton"));
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    {
        // Makes the temporary folder too small for the scan for the length of this block. Both
        // waits lie inside it, so the scan has failed and its jobs have ended before the normal
        // folder is back.
        const Fixtures::SmallTemporaryFolder full(16 << 10);
        scan->click();
        // Waits on the kind of state and not on its message, so that a failure for another reason
        // ends the wait and is then reported by the comparison below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state().kind() == MailScanState::Case::failed; },
                                    Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    }
    EXPECT_EQ(model.scanRunStore().state(),
              MailScanState::failed(
                  MailDataScanner::MailIndexQueryError::temporaryFolderFull(QDir::tempPath()).description()));
    view.flushUpdates();
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->isVisible());

    EXPECT_EQ(view.findChild<SidebarNavRow*>(QStringLiteral("organizeRow"))->subtitle(), QStringLiteral("扫描失败"));
    auto* results = page->findChild<QPushButton*>(QStringLiteral("organizeScanResultsButton"));
    ASSERT_NE(results, nullptr);
    EXPECT_FALSE(results->isVisible());
    // Every button the page shows, pressed once: one of them asks for a scan.
    // What the page asks for goes nowhere but to the test.
    for (void (OrganizePage::*request)() :
         {&OrganizePage::archiveConfirmationRequested, &OrganizePage::chooseDestinationRequested,
          &OrganizePage::openLibraryRequested, &OrganizePage::startScanRequested, &OrganizePage::refreshAllRequested,
          &OrganizePage::openScanResultsRequested})
        QObject::disconnect(page, request, nullptr, nullptr);
    // The spies are attached after the loop that disconnects these signals from all receivers;
    // attached earlier, they would have been disconnected along with the rest.
    QSignalSpy refresh(page, &OrganizePage::refreshAllRequested);
    QSignalSpy start(page, &OrganizePage::startScanRequested);
    QStringList scanButtons;
    // Hidden and disabled buttons are skipped, as a user could not press them. A button counts as
    // a scan button if pressing it raises the sum of the two spies, whichever of the two signals
    // it leads to.
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled())
            continue;
        const qsizetype before = refresh.count() + start.count();
        button->click();
        if (refresh.count() + start.count() > before)
            scanButtons << button->text();
    }
    // Comparing the whole list checks the number of such buttons and the wording together: a
    // second way to scan would add an entry.
    EXPECT_EQ(scanButtons, QStringList {QStringLiteral("重新扫描")});
}

// After a run the sidebar says what is archived now and what still waits,
// and shows the body index while it runs.
TEST_F(ArchivingFlowTest, AfterARunTheSidebarCountsWhatIsArchivedAndWhatWaits)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(shown(view));
    scanned(view);
    CorvaneViewModel& model = view.viewModel();
    // Looks the row up at each call, so the subtitle is the current one and no pointer to a row is
    // kept across updates.
    const auto subtitle = [&](const char* row) {
        return view.findChild<SidebarNavRow*>(QLatin1String(row))->subtitle();
    };
    // The count is taken only once it is marked ready; before that the number may still belong to
    // an earlier state.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model.runsStore().archiveCandidateCountReady() && model.runsStore().archiveCandidateCount() == 6;
        },
        Fixtures::jobsAnswerWithinMs));
    // The sidebar is not refreshed at the moment the model changes. Flushing the pending updates
    // here makes the subtitles match the count just waited for.
    view.flushUpdates();
    EXPECT_EQ(subtitle("organizeRow"), QStringLiteral("6 封待归档"));
    EXPECT_EQ(subtitle("overviewRow"), QStringLiteral("归档后在此查看"));
    EXPECT_EQ(subtitle("libraryRow"), QStringLiteral("归档后在此查看"));

    auto* indexLine = view.findChild<QWidget*>(QStringLiteral("bodyIndexLine"));
    ASSERT_NE(indexLine, nullptr);
    EXPECT_FALSE(indexLine->isVisible());
    bool indexLineShown = false;
    // Indexing a single message is short, so its line could come and go between two looks of the
    // test. The handler looks at it on each progress change and remembers whether it was visible
    // even once.
    QObject::connect(&model.libraryStore(), &LibraryStore::bodyIndexProgressChanged, &view, [&] {
        if (!model.libraryStore().bodyIndexProgress())
            return;
        // Looked at after the sidebar's own update for this change, on the same turn.
        QMetaObject::invokeMethod(&view, [&] { indexLineShown = indexLineShown || indexLine->isVisible(); },
                                  Qt::QueuedConnection);
    });

    QSet<QString> alexMail;
    for (const MailMessageRecord& candidate : model.runsStore().candidates()) {
        if (candidate.accountIdentifier == "imap://" + alex)
            alexMail.insert(candidate.id);
    }
    ASSERT_EQ(alexMail.size(), 1);
    model.runsStore().setSelectedArchiveMessageIDs(alexMail);
    view.openArchiveSettings(true, true);
    QWidget* window = view.archiveSheetHost().sheet();
    ASSERT_NE(window, nullptr);
    auto* start = window->findChild<QPushButton*>(QStringLiteral("archiveButton"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
    // These conditions are waited for together because they come true at different times: one
    // entry in the library, a ready count of five, the body index finished and no job left. The
    // subtitles below draw on several of them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model.libraryStore().archivedEntries().size() == 1 && model.runsStore().archiveCandidateCountReady()
                && model.runsStore().archiveCandidateCount() == 5 && !model.libraryStore().bodyIndexProgress()
                && model.runningJobCount() == 0;
        },
        Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();

    EXPECT_TRUE(indexLineShown) << "the body index showed while it ran";
    EXPECT_FALSE(indexLine->isVisible());
    EXPECT_EQ(subtitle("organizeRow"), QStringLiteral("5 封待归档"));
    EXPECT_EQ(subtitle("overviewRow"), QStringLiteral("1 封已备份"));
    // The text after the count is not compared. It is printed on failure to show what stood there.
    EXPECT_TRUE(subtitle("libraryRow").startsWith(QStringLiteral("1 封 · "))) << qPrintable(subtitle("libraryRow"));

    // A repair of the index from the library shows the same line.
    model.libraryStore().rebuildBodyTextIndex(true);
    // No events have been processed since the call, so progress must be set before the rebuild
    // returns. That lets the line be checked at its first text, ahead of the work itself.
    ASSERT_TRUE(model.libraryStore().bodyIndexProgress().has_value());
    view.flushUpdates();
    EXPECT_TRUE(indexLine->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("bodyIndexDetail"))->text(), QStringLiteral("正在准备…"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !model.libraryStore().bodyIndexProgress() && model.runningJobCount() == 0; },
                        Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();
    EXPECT_FALSE(indexLine->isVisible());
}

} // namespace

namespace {

TEST_F(ArchivingFlowTest, TheCandidateTreeIsReadAfterThePageAboveItAndItsCurrentRowWearsTheRing)
{
    // The tab chain and the focus ring read below come from this helper, so it is installed on the
    // application before the window is created.
    Keyboard::install(*qApp);
    ContentView view(environment);
    view.resize(1240, 840);
    view.show();
    view.activateWindow();
    // Being exposed is not enough here: keyboard focus goes to widgets of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    scanned(view);
    view.openOrganizeHome();
    auto* page = view.findChild<OrganizePage*>();
    ASSERT_NE(page, nullptr);
    OrganizeTreeModel* tree = page->treeModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 4; },
                                Fixtures::jobsAnswerWithinMs));
    QTreeView* treeView = page->treeView();
    ASSERT_TRUE(treeView->focusPolicy() & Qt::TabFocus);

    // Tab reads the sidebar, then the page from its header down to the tree.
    const QStringList reading {QStringLiteral("libraryRow"), QStringLiteral("organizeRow"), QStringLiteral("overviewRow"),
                               QStringLiteral("organizeScanButton"), QStringLiteral("organizeLastScan"),
                               QStringLiteral("organizeChangeDestination"), QStringLiteral("organizePrimaryButton"),
                               QStringLiteral("organizeSelectAll"), QStringLiteral("organizeTree")};
    // The chain contains other stops as well. Filtering it by the names of interest leaves their
    // relative order, so adding a control elsewhere does not break the test, while a missing or
    // misplaced one of these does.
    QStringList seen;
    for (const QWidget* stop : Keyboard::tabChain(&view)) {
        if (reading.contains(stop->objectName()))
            seen << stop->objectName();
    }
    EXPECT_EQ(seen, reading);

    treeView->setFocus(Qt::TabFocusReason);
    // The first year under the first account; which one it is does not matter, as long as the row
    // can be ticked.
    const QModelIndex year = tree->index(0, 0, tree->index(0, 0));
    ASSERT_TRUE(year.isValid());
    treeView->setCurrentIndex(year);
    // Space must tick the current row. The selection is read from the model, which shows that the
    // key changed the data and not just the look of the row.
    QTest::keyClick(treeView, Qt::Key_Space);
    EXPECT_FALSE(tree->selectedMessageIDs().isEmpty());

    // The ring marks the current row, inside the tree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Keyboard::focusRing(&view) && Keyboard::focusRing(&view)->isVisible(); },
                                Fixtures::jobsAnswerWithinMs));
    const QRect row = treeView->visualRect(year);
    const QRect ring = Keyboard::focusRing(&view)->geometry();
    // visualRect() gives viewport coordinates, while the ring's geometry is compared in those of
    // the window, so the row's middle is mapped before the two are compared.
    const QPoint rowMiddle = treeView->viewport()->mapTo(&view, row.center());
    EXPECT_TRUE(ring.contains(rowMiddle));
    // A ring round the whole tree would contain the row's middle too. Limiting its height to less
    // than three rows tells a ring on the row from one on the widget.
    EXPECT_LT(ring.height(), 3 * row.height());
}

} // namespace

// A start that reads no list from the last scan's cache (damaged, or of
// another version) tells one story: the archiving page says why, once, and
// the sidebar's row names the same; neither the snapshot's figures nor a
// count from them stays, and opening the other pages reads the cache no
// second time.
TEST_F(ArchivingFlowTest, ALastScanNotReadAtStartIsSaidOnceWhereTheUserLooks)
{
    // Each case spoils the valid cache file in its own way through the change function and gives a
    // part of the reason the user must then see.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        const char* says;
    };
    const Case cases[] = {
        {"damaged",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("{\"messages\": [");
         },
         "已损坏或格式不符"},
        {"of another version",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             JsonCoding::Json document = JsonCoding::parse(file.readAll());
             file.close();
             // The rest of the document stays intact, so the version number is the one thing that
             // can make the cache unreadable in this case.
             document["version"] = 7;
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray::fromStdString(document.dump()));
         },
         "其他版本"},
    };
    {
        // A first window makes a real scan, which leaves both the cache and the home snapshot
        // behind. It is destroyed at the end of this block, before the test starts to rewrite the
        // cache file.
        ContentView first(environment);
        ASSERT_NO_FATAL_FAILURE(shown(first));
        scanned(first);
        // The snapshot has to exist: it is the other source of figures at start, and the test is
        // to show that they do not stay when the cache cannot be read.
        ASSERT_TRUE(MailHomeSnapshotStore::load().has_value());
    }
    const QString cachePath = appSupport.appFolder() + QStringLiteral("/last-scan-cache.json");
    QFile kept(cachePath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Kept in memory so that each case can start from the same valid file.
    const QByteArray scanCache = kept.readAll();
    kept.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Restores the valid cache, which the case before has overwritten. The inner block
            // closes the file, and so writes it out, before the change function opens it again.
            QFile file(cachePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(scanCache);
        }
        c.change(cachePath);
        // The counter runs on for the whole process, so its value before the window is made is
        // subtracted later.
        const quint64 decodes = MailScanCacheStore::decodeCount();
        ContentView view(environment);
        ASSERT_NO_FATAL_FAILURE(shown(view));
        CorvaneViewModel& model = view.viewModel();
        view.openOrganizeHome();
        view.openScanResults();
        view.openOrganizeHome();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !model.scanRunStore().restoringScan() && model.runningJobCount() == 0; },
                            Fixtures::jobsAnswerWithinMs));
        view.flushUpdates();
        auto* page = view.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        QCoreApplication::processEvents();
        // One attempt at start is expected. Visiting the scan results and coming back in between
        // would add to the count if those pages read the cache again.
        EXPECT_EQ(MailScanCacheStore::decodeCount() - decodes, 1u);

        const std::optional<QString>& reason = model.scanRunStore().lastScanUnread();
        ASSERT_TRUE(reason.has_value());
        EXPECT_TRUE(reason->contains(QString::fromUtf8(c.says))) << reason->toStdString();
        auto* notice = page->findChild<StatusViews::Banner*>(QStringLiteral("organizeLastScanNotice"));
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("没有读取上次扫描结果"));
        int reasonsShown = 0;
        // Adds 1 for each visible label that contains the reason. Hidden labels may hold the text
        // as well, and they do not count as telling the user.
        for (const QLabel* label : page->findChildren<QLabel*>())
            reasonsShown += label->isVisible() && label->text().contains(*reason);
        EXPECT_EQ(reasonsShown, 1) << "said once on the page";
        // An unread cache is not a failed scan, so the banner for scan failures stays hidden and
        // the page shows its first-run area.
        EXPECT_FALSE(page->findChild<StatusViews::Banner*>(QStringLiteral("organizeScanFailed"))->isVisible());
        EXPECT_EQ(int(page->mainArea()), int(OrganizeRules::MainArea::firstRun));
        EXPECT_EQ(view.findChild<SidebarNavRow*>(QStringLiteral("organizeRow"))->subtitle(),
                  QStringLiteral("没有读取上次扫描结果"));
        // The candidate count, the scan summary and the cache's load time are each checked, since
        // the snapshot's figures could survive in one of them after being cleared from the others.
        EXPECT_EQ(model.runsStore().archiveCandidateCount(), 0);
        EXPECT_EQ(model.scanRunStore().summary().scannedMessages, 0);
        EXPECT_FALSE(model.scanRunStore().cacheLoadedAt().has_value());
    }
}
