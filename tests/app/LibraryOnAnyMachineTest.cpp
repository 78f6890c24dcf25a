// The library of an archive location searched wherever it is shown, through
// the real window: the search database of a location lives in this
// computer's application folder, so a location forgotten and chosen again,
// and one met with an empty application folder (another computer, another
// user, a cleared folder), start without it. The window indexes the
// location's copies and its search finds what it found before.
#include "ui/kit/Components.h"
#include "ui/kit/AlertSheet.h"
#include "ui/kit/SheetHost.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/HighlightedPlainText.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/shell/MainWindow.h"

#include "mailstore/ScanPipeline.h"
#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"
#include "state/runs/OrganizeTreeModel.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"
#include "support/JobWaits.h"
#include "app/WindowInput.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Given to both systemAccount() and account() in SetUp, so that the two describe one and the same
// account.
const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString zhangAddress = QStringLiteral("zhang.wei@example.cn");

// Walks the subfolders too, so a caller need not know where below the application folder the
// databases lie. SQLite's side files, such as those ending in -wal, don't match the pattern and
// are not counted.
QStringList searchDatabases(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, {QStringLiteral("search-*.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        found << it.next();
    return found;
}

// Builds a mail store of four messages in a temporary home and an environment that points to it,
// with the archive location already set in the preferences. The tests fill that location through
// the window with archiveTheYear() and query it with searched(). Windows are locals of the tests,
// so they are gone before the fixture's members are.
class LibraryOnAnyMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destinationHolder.isValid());
        ASSERT_TRUE(QDir().mkpath(destination));
        Fixtures::MailStoreBuilder builder(home.path());
        builder.systemAccount({.identifier = zhang, .username = zhangAddress, .description = QStringLiteral("IMAP")});
        builder.account(zhang, {.emailAddress = zhangAddress}).mailbox(QStringLiteral("INBOX"));
        // The word 发票 stands in the first and third bodies and in no subject, so finding those two
        // messages shows that bodies are searched. 年会 stands in the second message alone.
        const QList<std::pair<QString, QString>> mail {
            {QStringLiteral("三月对账"), QStringLiteral("您好，附件是三月的发票，请查收。")},
            {QStringLiteral("年会通知"), QStringLiteral("年会定于下周五晚上举行。")},
            {QStringLiteral("项目排期"), QStringLiteral("新的排期见附件。发票抬头已更新。")},
            {QStringLiteral("Receipt"), QStringLiteral("Thanks for your order.")},
        };
        int day = 1;
        for (const auto& [subject, body] : mail) {
            Fixtures::KitMessage m;
            m.subject = subject;
            m.body = body;
            m.to = {{QString(), zhangAddress}};
            // Gives 1 to 4 March 2021. With all the mail in one year, the account has a single
            // year row, which archiveTheYear() counts on.
            m.date = QDateTime(QDate(2021, 3, day++), QTime(9, 30), Qt::UTC);
            builder.message(m);
        }
        store = builder.build();
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination);
        environment.scanner = [](const MailDataScanner::ScanParameters& parameters) {
            return MailDataScanner::scanBatches(parameters);
        };
    }

    // Scans, ticks the account's year on the archiving page and archives it.
    static void archiveTheYear(ContentView& content)
    {
        CorvaneViewModel& model = content.viewModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 1; },
                                    Fixtures::jobsAnswerWithinMs));
        content.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                    Fixtures::jobsAnswerWithinMs));
        // The finished scan state is not taken as the end of all work: the archiving page is
        // opened only when no job is running any more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        content.openOrganizeHome();
        auto* page = content.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        OrganizeTreeModel* tree = page->treeModel();
        // Row count alone could be met while the tree is still being built, and the indexes taken
        // below must not outlive a change of the model.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 1; },
                                    Fixtures::jobsAnswerWithinMs));
        const QModelIndex account = tree->index(0, 0);
        ASSERT_EQ(tree->rowCount(account), 1);
        // setData() returns false when the model refuses the tick, so a year that can't be ticked
        // fails here and not later as a button that stays disabled.
        ASSERT_TRUE(tree->setData(tree->index(0, 0, account), Qt::Checked, Qt::CheckStateRole));
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        // A click on a disabled button does nothing, so both this button and the sheet's start
        // button are waited for before they are clicked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(primary, Qt::LeftButton);
        // There is no wait here: mouseClick() delivers the click before it returns, and the sheet
        // has to be up by then.
        QWidget* sheet = content.archiveSheetHost().sheet();
        ASSERT_NE(sheet, nullptr);
        auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
        // The closed sheet is not enough. The library must list all four copies and the jobs must
        // have ended before a caller searches or moves the folder.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == 4; },
                                    Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    }

    // What the library page lists for a query typed into its search field,
    // once the answer (and any indexing it waited for) is in.
    static QSet<QString> searched(ContentView& content, const QString& query)
    {
        // The answer is a set, so the order of the rows doesn't matter. A missing page or field
        // gives an empty set, while an answer that doesn't come in time gives "<no answer>", which
        // tells a timeout from a search without hits.
        CorvaneViewModel& model = content.viewModel();
        content.openArchiveLibrary();
        auto* library = content.findChild<ArchiveLibraryView*>();
        if (!library)
            return {};
        auto* field = library->findChild<QLineEdit*>(QStringLiteral("librarySearchField"));
        if (!field)
            return {};
        // The first test searches several times in one window, so the field may still hold the
        // last query, and the wait below needs exactly the new one.
        field->clear();
        typeCommitted(field, query);
        LibraryListModel& list = library->listModel();
        const bool answered = QTest::qWaitFor(
            [&] {
                // Having matches is not enough. When 年会 follows 发票, the matches at hand may still
                // be those of 发票 until the debounced query has changed. The last two conditions
                // keep a partly indexed location from passing as the final answer.
                return list.debouncedQuery() == query && list.matchedIDs().has_value()
                    && model.libraryStore().unindexedLocations().isEmpty() && model.runningJobCount() == 0;
            },
            Fixtures::jobsAnswerWithinMs);
        return answered ? subjectsOf(list.visibleEntryList()) : QSet<QString> {QStringLiteral("<no answer>")};
    }

    QTemporaryDir home;
    // Has to stand above destination, whose initialiser takes its path from here; members are
    // initialised in the order they are declared.
    QTemporaryDir destinationHolder;
    // A folder of the holder, so it can be moved away and back.
    QString destination = destinationHolder.path() + QStringLiteral("/归档");
    Fixtures::ScopedAppSupport appSupport;
    // Held by the fixture, outside the application folder, so the second test can remove that
    // folder and its next window still learns the location.
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    Fixtures::BuiltMailStore store;
    const QSet<QString> invoiceHits {QStringLiteral("三月对账"), QStringLiteral("项目排期")};
};

// One window stays open throughout: it archives, searches, loses the folder, forgets the location
// and gets it back. The same two queries run before and after, so the first answers are the
// measure for the last ones.
TEST_F(LibraryOnAnyMachine, ALocationForgottenAndChosenAgainIsSearchedAsBefore)
{
    MainWindow window(environment);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    archiveTheYear(content);
    // A failed ASSERT inside archiveTheYear() returns from that function only, so the test has to
    // stop itself here.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(searched(content, QStringLiteral("发票")), invoiceHits);
    ASSERT_EQ(searched(content, QStringLiteral("年会")), QSet<QString> {QStringLiteral("年会通知")});

    // The folder goes (a drive unplugged): its notice's button forgets it.
    const QString away = destinationHolder.path() + QStringLiteral("/别处");
    ASSERT_TRUE(QDir().rename(destination, away));
    // Has the connection states looked at now, so the test doesn't depend on when the window would
    // notice the rename.
    model.destinationsStore().refreshConnectionStates();
    auto* library = content.findChild<ArchiveLibraryView*>();
    ASSERT_NE(library, nullptr);
    // The field still holds 年会, which lists one entry. Without the query all four must be listed,
    // even with the folder away, so that there is a row to click.
    library->findChild<QPushButton*>(QStringLiteral("librarySearchClear"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->listModel().visibleEntryList().size() == 4; },
                                Fixtures::jobsAnswerWithinMs));
    auto* view = library->findChild<QAbstractItemView*>(QStringLiteral("libraryList"));
    ASSERT_NE(view, nullptr);
    // Any row will do, as all four entries come from the one location that went away.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(library->listModel().index(0, 0)).center());
    QPushButton* forget = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up anew on each try, since the button may not exist until the selection has
            // taken effect. findChild() also returns hidden buttons, hence the check that it is
            // visible.
            forget = library->findChild<QPushButton*>(QStringLiteral("forgetLocationButton"));
            return forget && forget->isVisible();
        },
        Fixtures::jobsAnswerWithinMs));
    QTest::mouseClick(forget, Qt::LeftButton);
    auto* box = library->findChild<AlertSheet*>(QStringLiteral("forgetConfirmation"));
    ASSERT_NE(box, nullptr);
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().isEmpty(); },
                                Fixtures::jobsAnswerWithinMs));
    // The list may be empty before the forgetting is done on disk, so the files are looked at only
    // when no job is left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    // What this computer kept of it is gone: its search database, and the
    // subjects in the library's derived cache.
    EXPECT_TRUE(searchDatabases(appSupport.path()).isEmpty())
        << searchDatabases(appSupport.path()).join(u',').toStdString();
    // A cache file that isn't there holds no subjects either, so failing to open it is not an
    // error.
    QFile derived(appSupport.appFolder() + u'/' + QLatin1String(LibraryIndex::derivedCacheFileName));
    if (derived.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(derived.readAll().contains(QStringLiteral("项目排期").toUtf8()));
    }

    // The drive is back and the folder chosen again, as the folder chooser
    // does: the library lists it, and its search finds what it found.
    ASSERT_TRUE(QDir().rename(away, destination));
    model.destinationsStore().setTransferDestination(destination);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == 4; },
                                Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(searched(content, QStringLiteral("发票")), invoiceHits);
    EXPECT_EQ(searched(content, QStringLiteral("年会")), QSet<QString> {QStringLiteral("年会通知")});
    // The location was indexed anew into one database, with no second one beside it.
    EXPECT_EQ(searchDatabases(appSupport.path()).size(), 1);
}

TEST_F(LibraryOnAnyMachine, AStartWithAnEmptyApplicationFolderSearchesTheLocationItFinds)
{
    {
        // This window lives in a block of its own, so it is destroyed before the application
        // folder is removed and can't use or write files there afterwards.
        MainWindow window(environment);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        archiveTheYear(*window.content());
        if (HasFatalFailure())
            return;
        ASSERT_EQ(searched(*window.content(), QStringLiteral("发票")), invoiceHits);
    }
    // Another computer: the location and the settings that name it, nothing
    // of this computer's own.
    ASSERT_TRUE(QDir(appSupport.appFolder()).removeRecursively());

    MainWindow again(environment);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    ContentView& content = *again.content();
    CorvaneViewModel& model = content.viewModel();
    // This window neither scans nor archives: the four entries have to come from what it finds at
    // the location.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == 4; },
                                Fixtures::jobsAnswerWithinMs));
    // Typed at once, while the location may still be indexed: the list
    // searches again once it is.
    auto* library = content.findChild<ArchiveLibraryView*>();
    ASSERT_NE(library, nullptr);
    auto* field = library->findChild<QLineEdit*>(QStringLiteral("librarySearchField"));
    ASSERT_NE(field, nullptr);
    typeCommitted(field, QStringLiteral("发票"));
    // searched() would wait for the indexing to end. Here only the listed subjects are polled, so
    // an early answer with fewer hits may pass by. The query is typed once, so the full answer has
    // to arrive without further input.
    ASSERT_TRUE(QTest::qWaitFor([&] { return subjectsOf(library->listModel().visibleEntryList()) == invoiceHits; },
                                Fixtures::jobsAnswerWithinMs))
        << subjectsOf(library->listModel().visibleEntryList()).size();

    // The body reads from the new rows.
    auto* view = library->findChild<QAbstractItemView*>(QStringLiteral("libraryList"));
    ASSERT_NE(view, nullptr);
    LibraryListModel& list = library->listModel();
    // The row is found by its subject, so the test doesn't depend on the list's order. Rows
    // without an entry are skipped, and -1 is left if the subject isn't listed.
    int row = -1;
    for (int r = 0; r < list.rowCount(); ++r) {
        const ArchivedEntry* entry = list.entryAt(r);
        if (entry && entry->record.subject == QStringLiteral("三月对账"))
            row = r;
    }
    ASSERT_GE(row, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list.index(row, 0)).center());
    auto* preview = library->findChild<ArchivedBodyPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The preview may fill some time after the click, so its state and its text are polled
            // together. The phrase occurs only in the body of 三月对账.
            return preview->shown() == ArchivedBodyPreview::Shown::text
                && preview->textView()->toPlainText().contains(QStringLiteral("附件是三月的发票"));
        },
        Fixtures::jobsAnswerWithinMs))
        << preview->textView()->toPlainText().toStdString();
}

} // namespace
