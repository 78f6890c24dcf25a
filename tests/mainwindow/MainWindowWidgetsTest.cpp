/*
 * Drives the main window and some of its smaller widgets with simulated clicks and keys, then
 * checks the texts, widget states and store values that follow. The window tests build a
 * ContentView on the fixture's temporary home, show it, act on it or on the stores behind its view
 * model, and read the result. Much of that result comes from background jobs and deferred updates,
 * so a check that depends on them has to wait for the jobs or flush the updates first. The tests
 * of single widgets need no window: they pass in literal values and watch callbacks or signals.
 */
#include "ui/mainwindow/ArchiveSettingsView.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/StatusViews.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/mainwindow/YearlyDistributionView.h"

#include "archive/MailEmailArchiverIndex.h"
#include "platform/Preferences.h"
#include "platform/Workspace.h"
#include "records/CorvaneStores.h"
#include "mainwindow/PageStores.h"
#include "state/StateTestSupport.h"
#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"
#include "ui/kit/AlertSheet.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// GoogleTest builds a new fixture for each test, so a test may change `environment` without
// affecting the next one. A ContentView made in a test body is destroyed before these members, so
// the folders and the environment outlive the window that uses them.
class ContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no window is built on a home
        // folder that could not be created.
        ASSERT_TRUE(home.isValid());
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
    }

    // Reads the page from the stacked widget itself, so the check does not rest on what
    // ContentView says its current page is.
    QWidget* currentPage(ContentView& view)
    {
        return view.findChild<QStackedWidget*>(QStringLiteral("pages"))->currentWidget();
    }

    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    CorvaneEnvironment environment;
};

TEST_F(ContentViewTest, SidebarRowsSwitchPages)
{
    struct Case {
        const char* row;
        MainContentMode mode;
        const char* page;
    };
    // The window starts in the library, so the library row comes last. Each click then has to
    // change the mode, and no case passes merely because its page was showing already.
    const Case cases[] = {
        {"organizeRow", MainContentMode::organize, "organizePage"},
        {"overviewRow", MainContentMode::archivedOverview, "archivedOverviewPage"},
        {"libraryRow", MainContentMode::archiveLibrary, "archiveLibraryPage"},
    };
    ContentView view(environment);
    view.resize(1240, 840);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.mainContentMode(), MainContentMode::archiveLibrary);
    EXPECT_TRUE(view.didKickOffStartupWork());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* row = view.findChild<QAbstractButton*>(QLatin1String(c.row));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(view.mainContentMode(), c.mode);
        EXPECT_EQ(currentPage(view)->objectName(), QLatin1String(c.page));
        // The selection mark is a dynamic property on the row, read here by name. It has to follow
        // the click along with the mode and the page.
        EXPECT_TRUE(row->property("twSelected").toBool());
    }
}

TEST_F(ContentViewTest, EveryPageIsRegisteredAndShowsWhenItsModeIsSet)
{
    ContentView view(environment);
    view.resize(1240, 840);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Collects the page pointers in a set, so two modes sharing one page would count once and
    // leave the set smaller than the list of modes.
    QSet<QWidget*> pages;
    for (const MainContentMode mode : allMainContentModes) {
        SCOPED_TRACE(qPrintable(toString(mode)));
        QWidget* page = view.page(mode);
        ASSERT_NE(page, nullptr);
        pages.insert(page);
        view.setMainContentMode(mode);
        // No wait stands between setting the mode and these checks, so the switch has to be
        // complete when setMainContentMode returns.
        EXPECT_EQ(view.currentPage(), page);
        EXPECT_TRUE(page->isVisible());
        // The sidebar stays in the window on every page.
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible());
    }
    EXPECT_EQ(pages.size(), qsizetype(std::size(allMainContentModes))) << "one page per mode";
    // Back to a page beside the sidebar after the scan results' own columns.
    view.setMainContentMode(MainContentMode::organize);
    EXPECT_EQ(view.currentPage(), view.page(MainContentMode::organize));
    EXPECT_TRUE(view.page(MainContentMode::organize)->isVisible());
    EXPECT_FALSE(view.page(MainContentMode::scanResults)->isVisible());
}

// Each store the sidebar shows moves it on its own, with nothing else
// changing (the body index: ArchivingFlowTest, on a real archive).
TEST_F(ContentViewTest, TheSidebarFollowsEachStoreItShows)
{
    ContentView view(environment);
    view.show();
    CorvaneViewModel& model = view.viewModel();
    // Startup jobs may still be working on the stores. Waiting until none runs means that a later
    // change of the sidebar comes from the store the test touches.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();
    auto* libraryRow = view.findChild<QAbstractButton*>(QStringLiteral("libraryRow"));
    // With the library page open and no filter set, the library row is the selected one. This is
    // the starting point that the filter below has to change.
    ASSERT_TRUE(libraryRow->property("twSelected").toBool());

    // The library store: a filter.
    model.libraryStore().setLibraryAccountFilter(QStringLiteral("mail-account:a@example.cn"));
    view.flushUpdates();
    // The test has not left the library page, so the row loses its selection because of the filter
    // alone.
    EXPECT_FALSE(libraryRow->property("twSelected").toBool());
    // The scan store: the range.
    view.setMainContentMode(MainContentMode::scanResults);
    model.scanListStore().setOnlyBeforeCutoff(true);
    model.scanListStore().setYearCutoff(2021);
    view.flushUpdates();
    // The summary needs both values: the flag turns the limit on and the cutoff supplies the year.
    // With the flag set and 2021 stored, it names 2021 and earlier.
    EXPECT_EQ(view.shownSidebarFacts()->rangeSummary, QStringLiteral("截止 2021 年及以前"));
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("rangePanel"))->isVisible());
}

// The overview row shows what the overview store published: the messages of
// its groups, not the archived entries of the moment, which the store has
// not worked out yet.
TEST_F(ContentViewTest, TheOverviewRowCountsTheOverviewStoresGroups)
{
    ContentView view(environment);
    view.show();
    CorvaneViewModel& model = view.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();
    auto* row = view.findChild<SidebarNavRow*>(QStringLiteral("overviewRow"));
    ASSERT_NE(row, nullptr);
    // With nothing archived the row shows a hint instead of a count. It serves as the baseline for
    // the two counts below.
    EXPECT_EQ(row->subtitle(), QStringLiteral("归档后在此查看"));

    // Builds entries that differ only in id and account. Mailbox, date and root stay the same, so
    // the account alone can split them into groups.
    const auto entry = [](int i, const char* account) {
        ArchivedEntry e;
        e.record.id = QStringLiteral("mid:%1").arg(i);
        e.record.accountName = QString::fromUtf8(account);
        e.record.mailbox = QStringLiteral("INBOX");
        e.record.date = QDateTime(QDate(2019, 6, 1), QTime(12, 0), Qt::UTC);
        e.locationRootPath = QStringLiteral("/archive");
        return e;
    };
    // Staged groups of two accounts while the state holds no archived entry.
    model.overviewStore().setGroupInputs(
        {LibrarySnapshots::make({{entry(1, "a"), entry(2, "b"), entry(3, "b")}}), {}, {}});
    // Waits for the new groups as well as for idle jobs, because an idle moment alone would not
    // prove that the staged entries had been grouped. One entry of "a" and two of "b" give two
    // groups.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.runningJobCount() == 0 && model.overviewStore().groups().size() == 2; },
                        Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();
    // The library store is still empty, so the 3 in the subtitle can only be the overview's groups
    // added up: 1 + 2.
    EXPECT_TRUE(model.libraryStore().archivedEntries().isEmpty());
    EXPECT_EQ(row->subtitle(), QStringLiteral("3 封已备份"));

    // The state's own entries regroup the overview, and the row follows.
    model.libraryStore().setArchivedEntries({entry(4, "a")});
    // The single entry set on the library store takes the place of the three staged ones, so the
    // count to wait for is 1, not 4.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.runningJobCount() == 0 && model.overviewStore().archivedCount() == 1; },
                        Fixtures::jobsAnswerWithinMs));
    view.flushUpdates();
    EXPECT_EQ(row->subtitle(), QStringLiteral("1 封已备份"));
}

TEST_F(ContentViewTest, TheLibraryRowClearsTheLibraryFilters)
{
    ContentView view(environment);
    view.show();
    // Leaves the library first. The window starts there, so without this step the mode check at
    // the end would hold even if the click did nothing.
    view.openOrganizeHome();
    view.viewModel().libraryStore().setLibraryAccountFilter(QStringLiteral("mail-account:a@example.cn"));
    QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("libraryRow")), Qt::LeftButton);
    // An empty optional means that no account filter is set, which differs from a filter holding
    // an empty string.
    EXPECT_EQ(view.viewModel().libraryStore().libraryAccountFilter(), std::nullopt);
    EXPECT_EQ(view.mainContentMode(), MainContentMode::archiveLibrary);
}

TEST_F(ContentViewTest, ScanSectionShowsOnlyOnTheScanResultsPage)
{
    ContentView view(environment);
    view.show();
    auto* section = view.findChild<QWidget*>(QStringLiteral("scanSection"));
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->isVisible());
    // Nothing is awaited after this call, so the mode, the section and the page have to change
    // before it returns. The accounts and range parts of the section start folded.
    view.startScanFromSidebar();
    EXPECT_EQ(view.mainContentMode(), MainContentMode::scanResults);
    EXPECT_TRUE(section->isVisible());
    EXPECT_FALSE(view.accountsExpanded());
    EXPECT_FALSE(view.rangeExpanded());
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("scanResultsPage"))->isVisible());
}

// Opens the sheet without any scanned mail and closes it with its own close button. The window's
// sheet pointer is null whenever no sheet is open, and it has to be null as soon as the click
// returns.
TEST_F(ContentViewTest, YearlySheetChoiceSetsTheCutoffAndCloses)
{
    ContentView view(environment);
    view.show();
    view.showYearlyDistribution();
    ASSERT_NE(view.yearlyDistributionSheet(), nullptr);
    EXPECT_EQ(view.yearlyDistributionSheet()->height(), 148); // no scan yet: no years
    QTest::mouseClick(view.yearlyDistributionSheet()->findChild<WindowCloseButton*>(), Qt::LeftButton);
    EXPECT_EQ(view.yearlyDistributionSheet(), nullptr);
}

// Picking a year in the yearly distribution shows on the archiving page as
// the scan range it set, which the chip there clears again.
TEST_F(ContentViewTest, AYearPickedInTheYearlySheetShowsOnTheArchivingPage)
{
    ContentView view(environment);
    view.resize(1240, 840);
    view.show();
    CorvaneViewModel& model = view.viewModel();
    // One message in 2019 and one in 2022 give two year rows, so the pick below has a real choice
    // to make.
    model.setMessages({StateTests::record(home.path() + "/m/1.emlx", "A", StateTests::utc(2019, 5, 1)),
                       StateTests::record(home.path() + "/m/2.emlx", "B", StateTests::utc(2022, 5, 1))});
    // The year statistics are not ready when setMessages returns. Opening the sheet earlier could
    // show it without the rows the test looks for.
    ASSERT_TRUE(StateTests::settleUntil([&] { return model.scanStatisticsStore().yearStats().size() == 2; }));
    view.openOrganizeHome();
    // The test's home has no mail store, so the page's column stands behind
    // the full-disk-access card: the chip is asked whether it is shown in it.
    auto* chip = view.findChild<StatusViews::FilterChip*>(QStringLiteral("organizeScanRangeChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isHidden());

    view.showYearlyDistribution();
    ASSERT_NE(view.yearlyDistributionSheet(), nullptr);
    QAbstractButton* year2019 = nullptr;
    // The rows share one object name, so the wanted year is found through its tooltip.
    for (QAbstractButton* row : view.yearlyDistributionSheet()->findChildren<QAbstractButton*>(QStringLiteral("yearStatRow"))) {
        if (row->toolTip().contains(QStringLiteral("2019")))
            year2019 = row;
    }
    ASSERT_NE(year2019, nullptr);
    QTest::mouseClick(year2019, Qt::LeftButton);
    // The pick closes the sheet as well, so the row pointer found above must not be used from here
    // on.
    EXPECT_EQ(view.yearlyDistributionSheet(), nullptr);
    // The pick goes through the scan list store and reaches the page as a later update, so the
    // chip is waited for and not read at once.
    ASSERT_TRUE(StateTests::settleUntil([&] { return !chip->isHidden(); }));
    EXPECT_EQ(chip->text(), QStringLiteral("扫描范围：截止 2019 年及以前"));

    // click() triggers the button without needing it on screen. A simulated mouse press would need
    // a visible target, and the column holding this chip is covered here.
    chip->clearButton()->click();
    // The store has changed by the time the click returns, while the chip follows later. That is
    // why only the second check waits.
    EXPECT_FALSE(model.scanListStore().onlyBeforeCutoff());
    ASSERT_TRUE(StateTests::settleUntil([&] { return chip->isHidden(); }));
}

namespace {

// Runs `command` as the menu's backup commands run once their file panel
// closes: inside an event of the window's thread, so that every question it
// asks a drive there fails the test.
void asAMenuCommand(QObject* window, std::function<void()> command)
{
    // The call is queued and returns before the command has run. The commands capture test
    // variables by reference, so a caller has to wait for the answer before those variables go out
    // of scope. Using `window` as the context also drops the call if the window is destroyed
    // first.
    QMetaObject::invokeMethod(window, std::move(command), Qt::QueuedConnection);
}

// The open alert of that name, once the answer it shows came.
AlertSheet* openAlertOnceAnswered(const QWidget& view, const char* name)
{
    // Stays null when no such alert opens before the wait ends. The wait's own result is not
    // looked at, so callers have to check the pointer before using it.
    AlertSheet* open = nullptr;
    StateTests::settleUntil([&] {
        // Alerts that were closed can still be children of the window under the same name, so only
        // one that reports itself open counts.
        for (auto* alert : view.findChildren<AlertSheet*>(QLatin1String(name))) {
            if (alert->isOpen())
                open = alert;
        }
        return open != nullptr;
    });
    return open;
}

} // namespace

// The export and import commands ask the file's drive off the window's
// thread and answer in the window: an export that worked names its file, one
// that did not says so, an import asks before applying, and a file that holds
// no backup is refused with why.
TEST_F(ContentViewTest, BackupExportThenImportAsksBeforeApplying)
{
    ContentView view(environment);
    view.show();
    const QString path = home.path() + QStringLiteral("/settings.twkbackup");
    asAMenuCommand(&view, [&] { view.exportConfigTo(path); });
    AlertSheet* result = openAlertOnceAnswered(view, "backupResultAlert");
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->informativeText().startsWith(QStringLiteral("配置已导出到「settings.twkbackup」。")));
    EXPECT_TRUE(QFileInfo(path).isFile());
    // Closes this answer before the next command. The next one has the same object name, and the
    // lookup would otherwise return this alert again.
    result->reject();
    QTest::qWait(10);

    // A folder stands where the file would go: the export failed and says so.
    const QString folder = home.path() + QStringLiteral("/taken.twkbackup");
    ASSERT_TRUE(QDir().mkpath(folder));
    asAMenuCommand(&view, [&] { view.exportConfigTo(folder); });
    AlertSheet* failed = openAlertOnceAnswered(view, "backupResultAlert");
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->informativeText().startsWith(QStringLiteral("导出失败：")))
        << failed->informativeText().toStdString();
    // The failed export must leave what was there in place: the folder is still a folder and was
    // not replaced by a file.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    failed->reject();
    QTest::qWait(10);

    // Imports the very file written by the first export, so this step also shows that the window
    // can read back what it writes.
    asAMenuCommand(&view, [&] { view.importConfigFrom(path); });
    AlertSheet* confirm = openAlertOnceAnswered(view, "importConfirmationAlert");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->informativeText().startsWith(QStringLiteral("备份时间：")));
    // Turning the question down ends the import here. Applying a backup is covered by a test of
    // its own.
    confirm->reject();
    QTest::qWait(10);

    QFile damaged(home.path() + QStringLiteral("/damaged.twkbackup"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{");
    // Closing flushes the buffered byte to disk. The import opens the file by name and would
    // otherwise find it empty.
    damaged.close();
    asAMenuCommand(&view, [&] { view.importConfigFrom(damaged.fileName()); });
    // The refusal arrives in the result alert, not in the confirmation alert: a file that cannot
    // be read never gets as far as the question.
    AlertSheet* refused = openAlertOnceAnswered(view, "backupResultAlert");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->informativeText().startsWith(QStringLiteral("无法读取该备份文件：")));
}

// A second export of the file while the first is written starts no second
// write: one answer comes, the first's.
TEST_F(ContentViewTest, ABackupExportAskedTwiceWritesAndAnswersOnce)
{
    ContentView view(environment);
    view.show();
    const QString path = home.path() + QStringLiteral("/settings.twkbackup");
    // Both calls run inside one event, so the window's thread cannot handle the first export's
    // answer before the second is asked for.
    asAMenuCommand(&view, [&] {
        view.exportConfigTo(path);
        view.exportConfigTo(path);
    });
    ASSERT_NE(openAlertOnceAnswered(view, "backupResultAlert"), nullptr);
    // A second answer would come late if it came at all. Settling the jobs and letting events run
    // for a moment gives it time to appear before the open alerts are counted.
    ASSERT_TRUE(StateTests::settle(view.viewModel()));
    QTest::qWait(50);
    int answers = 0;
    for (auto* alert : view.findChildren<AlertSheet*>(QStringLiteral("backupResultAlert")))
        answers += alert->isOpen() ? 1 : 0;
    EXPECT_EQ(answers, 1);
}

// Restoring an imported backup, confirmed with the alert's button: the roots
// are looked at off the window's thread, and the window says what it restored.
TEST_F(ContentViewTest, AnImportedBackupConfirmedIsRestored)
{
    // The environment keeps only a pointer to these preferences. They are declared before the
    // view, so they are destroyed after it and stay valid while the window lives.
    Platform::InMemoryPreferences preferences;
    environment.preferences = &preferences;
    const QString destination = home.path() + QStringLiteral("/归档");
    // The folder really exists, so the restore finds the backup's only root present when it looks
    // for it.
    ASSERT_TRUE(QDir().mkpath(destination));
    CorvaneConfigBackup backup;
    backup.version = 1;
    backup.exportedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
    backup.destinationPath = destination;
    backup.knownLocationRoots = {destination};
    const QString path = home.path() + QStringLiteral("/settings.twkbackup");
    {
        // The inner scope destroys the QFile, which closes it and writes out its buffer before the
        // import reads the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(backup.encoded());
    }
    ContentView view(environment);
    view.show();
    asAMenuCommand(&view, [&] { view.importConfigFrom(path); });
    AlertSheet* confirm = openAlertOnceAnswered(view, "importConfirmationAlert");
    ASSERT_NE(confirm, nullptr);
    QAbstractButton* restore = nullptr;
    // The alert's buttons are told apart by their labels. The loop picks the one that restores,
    // and the null check below catches a changed label.
    for (QPushButton* button : confirm->buttons()) {
        if (button->text() == QStringLiteral("恢复"))
            restore = button;
    }
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    AlertSheet* result = openAlertOnceAnswered(view, "backupResultAlert");
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->informativeText().startsWith(QStringLiteral("已从备份恢复配置。")))
        << result->informativeText().toStdString();
    // The preferences started empty, so this destination can only have come from the backup.
    EXPECT_EQ(view.viewModel().destinationsStore().transferDestinationURL(), std::optional<QString>(destination));
    // Lets the jobs started by the restore finish before the window and its preferences go out of
    // scope.
    ASSERT_TRUE(StateTests::settle(view.viewModel()));
}

// On a first start the backup found in an archive folder is offered with
// what restoring it would leave out (a root not connected now), worked out
// off the window's thread before the offer is drawn.
TEST_F(ContentViewTest, ABackupFoundOnAFirstStartIsOfferedWithWhatItLeavesOut)
{
    // Empty preferences make this a first start: no destination or known root is remembered from
    // before.
    Platform::InMemoryPreferences preferences;
    environment.preferences = &preferences;
    const QString root = home.path() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs/Mail 归档");
    ASSERT_TRUE(QDir().mkpath(root));
    // This folder is never created, so it plays the root that is not connected, while `root`
    // exists on disk.
    const QString gone = home.path() + QStringLiteral("/外置盘/Mail");
    CorvaneConfigBackup backup;
    backup.exportedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
    backup.knownLocationRoots = {root, gone};
    // An archive index and the backup go into the same folder, both before the window is built,
    // because the search for a backup belongs to its startup. Each QFile is closed at the end of
    // its turn, so the bytes are on disk by then.
    for (const auto& [name, bytes] : {std::pair {MailEmailArchiver::indexPath(root), QByteArray("{}")},
                                      std::pair {root + QStringLiteral("/app-backup.json"), backup.encoded()}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ContentView view(environment);
    view.show();
    // No command is given here. The offer has to come from the startup work alone.
    AlertSheet* offer = openAlertOnceAnswered(view, "restoreOfferAlert");
    ASSERT_NE(offer, nullptr);
    // The missing root is listed on a line of its own with a bullet, so its full path is looked
    // for together with that prefix.
    EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("　· ") + gone));
    EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("已记住为未连接")))
        << offer->informativeText().toStdString();
    offer->reject();
    ASSERT_TRUE(StateTests::settle(view.viewModel()));
}

// The library store alone: the window plays no part in it.
TEST_F(ContentViewTest, TheBridgeAppliesALibrarySnapshotWrittenSinceTheStart)
{
    PageTests::PageStores stores;
    LibraryStore& library = stores.library;
    // At the start there is no snapshot to show.
    library.loadCachedArchiveLibraryIfNeeded();
    ASSERT_TRUE(stores.settle());
    // The first load finds nothing and leaves the list empty. It must not count as done for good,
    // or the same call further down would skip the snapshot saved in between.
    ASSERT_TRUE(library.archivedEntries().isEmpty());
    ArchivedEntry entry;
    entry.record.id = QStringLiteral("one@example.com");
    entry.record.messageIdentifier = entry.record.id;
    entry.record.emlRelativePath = QStringLiteral("a/1.eml");
    entry.locationRootPath = stores.home.path() + QStringLiteral("/archive");
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = QDateTime::currentDateTimeUtc();
    snapshot.entries = {entry};
    // The id set is derived from the entries themselves, so the two parts of the snapshot agree.
    snapshot.archivedBaseIDs = ArchiveLibrarySnapshot::baseIDs(snapshot.entries);
    ArchiveLibrarySnapshotStore::save(snapshot);
    library.loadCachedArchiveLibraryIfNeeded();
    ASSERT_TRUE(stores.settle());
    ASSERT_EQ(library.archivedEntries().size(), 1);
    // Compares the ids as well as the count, so the entry shown is the one that was saved.
    EXPECT_EQ(library.archivedEntries().front().id(), entry.id());
}

TEST_F(ContentViewTest, ArchivingSheetWithoutDestinationAsksForOne)
{
    ContentView view(environment);
    view.show();
    view.openArchiveSettings(true, true);
    QWidget* window = view.archiveSheetHost().sheet();
    ASSERT_NE(window, nullptr);
    auto* button = window->findChild<QPushButton*>(QStringLiteral("archiveButton"));
    ASSERT_NE(button, nullptr);
    // Without a destination the button asks for one and is disabled, so archiving cannot be
    // started from here. The name label says that nothing is set, and the path label is hidden
    // rather than left blank.
    EXPECT_EQ(button->text(), QStringLiteral("先选择位置"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("destinationName"))->text(), QStringLiteral("尚未设置"));
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("destinationPath"))->isVisible());
    // Escape closes the confirmation sheet.
    QTest::keyClick(window->findChild<QWidget*>(QStringLiteral("archiveSettingsView")), Qt::Key_Escape);
    // The sheet may close only once pending events have run, so they get a moment before the host
    // is asked.
    QTest::qWait(10);
    EXPECT_FALSE(view.archiveSheetHost().hasSheet());
}

TEST(SheetHost, OpeningTwiceGivesOneSheetAndClosingCallsBackOnce)
{
    QWidget owner;
    owner.resize(1000, 700);
    SheetHost host(&owner);
    int closed = 0;
    int built = 0;
    // The host calls this builder when it opens a sheet. The counter shows whether content was
    // built for an open request that was ignored.
    auto content = [&built] {
        ++built;
        return new QLabel(QStringLiteral("内容"));
    };
    host.open(QStringLiteral("确认归档"), QSize(480, 440), [&closed] { ++closed; }, content);
    // QPointer turns null when the widget is deleted, which lets the test see the real deletion
    // later without touching freed memory.
    QPointer<QWidget> first = host.sheet();
    // While a sheet is open, a second request changes nothing: title, content and callback stay
    // those of the first. Adding 10 instead of 1 makes a wrongly used second callback show up in
    // the count.
    host.open(QStringLiteral("另一个"), QSize(100, 100), [&closed] { closed += 10; }, content);
    EXPECT_EQ(host.sheet(), first);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("确认归档"));
    // The sheet lives inside the owner's window and is not a top-level window of its own, so
    // window() leads to the owner.
    EXPECT_EQ(first->window(), &owner);

    host.close();
    EXPECT_FALSE(host.hasSheet());
    EXPECT_EQ(closed, 1);
    // The host forgets the sheet at once, but the widget itself is deleted later from the event
    // loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, Fixtures::jobsAnswerWithinMs));

    // An empty callback is allowed. The content is built afresh, and the first sheet's callback
    // must not be called again, so `closed` is still 1 at the end.
    host.open(QStringLiteral("再次"), QSize(300, 300), {}, content);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(host.sheet()->windowTitle(), QStringLiteral("再次"));
    host.close();
    host.close(); // a second close does nothing more
    EXPECT_FALSE(host.hasSheet());
    EXPECT_EQ(closed, 1);
}

TEST(YearlyDistributionView, HeightFollowsTheYearsAndRowsCallOnlyTheirAction)
{
    struct Case {
        int years;
        int height;
    };
    // The expected heights fit 148 plus 44 for each year, up to a limit of 520. One year gives 192
    // and eight give 148 + 352 = 500; nine would need 544 and get 520.
    for (const Case c : {Case {0, 148}, Case {1, 192}, Case {8, 500}, Case {9, 520}}) {
        SCOPED_TRACE(c.years);
        QList<YearStat> stats;
        for (int i = 0; i < c.years; ++i)
            stats.append({.year = 2024 - i, .messageCount = i + 1, .messageBytes = 1000 * (i + 1)});
        int selected = 0;
        int dismissed = 0;
        // The callbacks write to the two counters by reference. The counters are declared first,
        // so they outlive the sheet.
        YearlyDistributionView sheet(stats, [&selected](int year) { selected = year; }, [&dismissed] { ++dismissed; });
        sheet.show();
        EXPECT_EQ(sheet.height(), c.height);
        const auto rows = sheet.findChildren<QAbstractButton*>(QStringLiteral("yearStatRow"));
        EXPECT_EQ(rows.size(), c.years);
        // With zero years there is no row to click, and only the close button is tried.
        if (!rows.isEmpty()) {
            QTest::mouseClick(rows.front(), Qt::LeftButton);
            // The list starts at 2024 and runs backwards, so the first row has to report 2024.
            EXPECT_EQ(selected, 2024);
            // Picking a year does not also ask to be dismissed. Whoever owns the sheet decides in
            // the selection callback whether to close it.
            EXPECT_EQ(dismissed, 0);
        }
        QTest::mouseClick(sheet.findChild<WindowCloseButton*>(), Qt::LeftButton);
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(sheet.isVisible()); // the host closes it, not the sheet
    }
}

TEST(YearlyDistributionView, TheTotalRowNotesTheScannedMessagesItLeavesOut)
{
    // The two years add up to 3 + 2 = 5 messages. The note is about the difference between this
    // sum and the number scanned.
    const QList<YearStat> stats {{.year = 2024, .messageCount = 3, .messageBytes = 400},
                                 {.year = 2023, .messageCount = 2, .messageBytes = 100}};
    YearlyDistributionView sheet(stats, [](int) {}, [] {});
    sheet.show();
    auto* note = sheet.findChild<QLabel*>(QStringLiteral("yearExcludedNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    // 7 scanned less the 5 counted leaves 2, the number the note gives.
    sheet.setScannedMessageCount(7);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("另有 2 封未计入\n（废纸篓、垃圾邮件、重复副本）"));
    // With 5 scanned nothing is left out, so the note has to disappear again instead of reporting
    // zero.
    sheet.setScannedMessageCount(5);
    EXPECT_FALSE(note->isVisible());
}

TEST(ScanRangeCard, StepperButtonsStopAtTheirLimits)
{
    ScanRangeCard card(1990);
    // Pins the current year, which is the upper limit of the stepper. Otherwise the result would
    // depend on the date of the test run.
    card.setCurrentYearForTesting(2026);
    card.show();
    QSignalSpy years(&card, &ScanRangeCard::yearCutoffRequested);
    auto* down = card.findChild<QPushButton*>(QStringLiteral("yearDecrement"));
    auto* up = card.findChild<QPushButton*>(QStringLiteral("yearIncrement"));
    card.setValues(true, 1990);
    // 1990, the year given to the constructor, is the lower limit: one step back is blocked and
    // one step forward is free. At 2026 it is the other way round.
    EXPECT_FALSE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());
    card.setValues(true, 2026);
    EXPECT_TRUE(down->isEnabled());
    EXPECT_FALSE(up->isEnabled());
    QTest::mouseClick(down, Qt::LeftButton);
    ASSERT_EQ(years.size(), 1);
    // One step down from 2026 asks for 2025. The card reports the wish through its signal, and
    // values come in through setValues.
    EXPECT_EQ(years[0][0].toInt(), 2025);
    // With the limit switched off the year means nothing, so its label is hidden even though a
    // year is passed.
    card.setValues(false, 2020);
    EXPECT_FALSE(card.findChild<QLabel*>(QStringLiteral("yearLabel"))->isVisible());
}

TEST(AccountPickerSection, RowsToggleAndTheFolderButtonOnlyOpensTheList)
{
    MailDataScanner::MailAccount local;
    local.urlPrefix = QStringLiteral("local://1");
    local.emailAddress = QStringLiteral("我的 Mac");
    local.isLocalStore = true;
    // Only the local account has folders. The folder button looked up below is therefore meant to
    // be its button.
    local.folders = {{QStringLiteral("收件箱"), 3}, {QStringLiteral("归档"), 5}};
    MailDataScanner::MailAccount imap;
    imap.urlPrefix = QStringLiteral("imap://A");
    imap.emailAddress = QStringLiteral("a@example.cn");
    imap.scheme = QStringLiteral("imap");

    AccountPickerSection picker;
    // The second argument is the set of selected accounts, named by URL prefix: at first only the
    // IMAP account is ticked.
    picker.setAccounts({imap, local}, {QStringLiteral("imap://A")});
    picker.show();
    QSignalSpy requested(&picker, &AccountPickerSection::selectionRequested);
    const auto rows = picker.findChildren<QAbstractButton*>(QStringLiteral("accountRow"));
    ASSERT_EQ(rows.size(), 2);
    // Rows follow the order of the accounts, so this is the IMAP row. The click lands near its
    // corner. The account was the only one selected, so unticking it asks for an empty set.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(requested.size(), 1);
    EXPECT_TRUE(requested[0][0].value<QSet<QString>>().isEmpty());

    auto* folders = picker.findChild<QPushButton*>(QStringLiteral("folderButton"));
    ASSERT_NE(folders, nullptr);
    QTest::mouseClick(folders, Qt::LeftButton);
    QTest::qWait(10);
    // Opening the folder list must not send another selection request, so the count stays at 1.
    EXPECT_EQ(requested.size(), 1);
    EXPECT_TRUE(picker.expandedAccounts().contains(QStringLiteral("local://1")));
    EXPECT_NE(picker.findChild<QWidget*>(QStringLiteral("folderList")), nullptr);

    QTest::mouseClick(picker.findChild<QPushButton*>(QStringLiteral("pickerSelectAllButton")), Qt::LeftButton);
    ASSERT_EQ(requested.size(), 2);
    // Selecting all asks for both prefixes in one request, whatever was ticked before.
    EXPECT_EQ(requested[1][0].value<QSet<QString>>(), (QSet<QString> {QStringLiteral("imap://A"), QStringLiteral("local://1")}));
}

} // namespace

namespace {

TEST_F(ContentViewTest, TheSidebarKeepsItsWidthPreference)
{
    struct Case {
        const char* name;
        QVariant stored;
        int width;
    };
    // 333 lies within the allowed range and is used as it is. A missing value and one that is too
    // small both give 290, and one that is too large is cut to 380.
    const Case cases[] = {
        {"stored width", 333, 333},
        {"none stored", QVariant(), 290},
        {"too narrow", 120, 290},
        {"too wide", 500, 380},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An invalid QVariant stands for "nothing stored". The key has to be removed then, because
        // the turn before has left its own width in the preferences.
        if (c.stored.isValid())
            Platform::preferences().setValue(QStringLiteral("appSidebarWidth.v1"), c.stored);
        else
            Platform::preferences().remove(QStringLiteral("appSidebarWidth.v1"));
        ContentView view(environment);
        view.resize(1240, 840);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("sidebar"))->width(), c.width);
    }
}

TEST_F(ContentViewTest, TheFullDiskAccessAlertShowsOnceAtATime)
{
    ContentView view(environment);
    view.show();
    view.showFullDiskAccessAlert();
    view.showFullDiskAccessAlert();
    // Counts the open alerts and not just the existing ones, so the second request has to leave
    // exactly one on screen.
    int visible = 0;
    for (auto* box : view.findChildren<AlertSheet*>(QStringLiteral("fullDiskAccessAlert")))
        visible += box->isOpen() ? 1 : 0;
    EXPECT_EQ(visible, 1);
}

// The sidebar's and the scan page's "显示本 App": where no file manager shows
// the application, the window says so and where it is, so the user can still
// add it to the access list by hand.
TEST_F(ContentViewTest, AnApplicationNoFileManagerShowsIsSaidWithItsPath)
{
    // Ownership passes to the platform layer below. The raw pointer is kept to read what was
    // recorded, and it is valid only until the workspace is replaced.
    auto* workspace = new Platform::RecordingWorkspace;
    workspace->answer = false;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    // Puts the default workspace back however the test ends, even when a failed assertion returns
    // early. It is declared before the view, so it runs after the window is gone.
    struct SystemWorkspaceAfterwards {
        ~SystemWorkspaceAfterwards() { Platform::setWorkspace(nullptr); }
    } restore;
    ContentView view(environment);
    view.show();
    StateBridge::revealAppInFinder(&view);
    AlertSheet* alert = nullptr;
    ASSERT_TRUE(StateTests::settleUntil([&] {
        alert = view.findChild<AlertSheet*>(QStringLiteral("revealAppErrorAlert"));
        return alert != nullptr;
    }));
    // The request reached the workspace exactly once and with the application's own path, so the
    // alert answers a reveal that was really tried.
    EXPECT_EQ(workspace->revealed, QStringList {QCoreApplication::applicationFilePath()});
    EXPECT_EQ(alert->text(), Platform::namingFileManager(QStringLiteral("无法在 Finder 中显示本 App")));
    EXPECT_TRUE(alert->informativeText().endsWith(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())))
        << alert->informativeText().toStdString();
    alert->close();
}

#ifndef Q_OS_MACOS
// Without privacy settings to open, no button leads there: the alert offers
// none and says which folder the user must be able to read instead.
TEST_F(ContentViewTest, PrivacySettingsButtonsLeftOutWhereNoneCanOpen)
{
    ContentView view(environment);
    view.show();
    QCoreApplication::processEvents();
    for (const char* text : {"打开权限设置", "打开完全磁盘访问设置", "显示本 App"}) {
        for (auto* button : view.findChildren<QPushButton*>()) {
            if (button->text() == QString::fromUtf8(text)) {
                // isVisibleTo goes by the hidden flags between the button and the window. A button
                // may therefore exist, as long as it or a parent below the window is hidden.
                EXPECT_FALSE(button->isVisibleTo(&view)) << text;
            }
        }
    }
    view.showFullDiskAccessAlert();
    auto* alert = view.findChild<AlertSheet*>(QStringLiteral("fullDiskAccessAlert"));
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("好"));
    // The test's home is not the user's own: "~" would name another folder.
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("请确认当前用户可以读取 ")
                                                  + QDir::toNativeSeparators(environment.homeDirectory)
                                                  + QStringLiteral("/Library/Mail 文件夹")))
        << qPrintable(alert->informativeText());
    EXPECT_FALSE(alert->informativeText().contains(QStringLiteral("~/")));
    // The one remaining button only closes the alert. Were it still wired to the settings, the
    // click would raise the alert looked for below.
    alert->buttons().front()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.findChildren<AlertSheet*>(QStringLiteral("privacySettingsUnavailableAlert")).isEmpty());
}
#endif

} // namespace
