/*
 * Drives the whole library page against test stores, from the search field and the list to the
 * detail header and its alerts. LibraryPage builds the stores and the page, swaps in a search with
 * no real delay, waits for the page's own first load and only then publishes the test's entries.
 * Tests then act through clicks, keys or the page's methods, let the event loop run until the
 * result is in, and read the model, the widgets or a recording workspace that replaces the
 * desktop. That workspace is global, so a test that installs one takes it out again at its end.
 */
#include "ui/library/ArchiveLibraryView.h"
#include "ui/kit/Components.h"
#include "ui/library/LibraryDetailHeader.h"
#include "ui/library/LibraryFilterStrip.h"
#include "ui/library/LibraryListPane.h"

#include "platform/Workspace.h"
#include "mainwindow/PageStores.h"
#include "state/LibraryFixtures.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "support/JobWaits.h"
#include "ui/kit/AlertSheet.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <functional>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using LibraryFixtures::entry;

namespace {

// Runs the search on the next turn of the event loop instead of after 220 ms.
class NextTurn final : public LibrarySearchDelay {
public:
    void start(int, std::function<void()> fire) override
    {
        // A new start replaces the one still waiting, so of several quick keystrokes only the last
        // one's search runs.
        cancel();
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        // The timer is also the context object, so deleting it drops the connection and a
        // cancelled search cannot fire. The lambda keeps its own copy of the callback, which
        // outlives this call.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [fire] { fire(); });
        m_timer->start(0);
    }
    void cancel() override
    {
        delete m_timer;
        // Deleting a null pointer does nothing, so cancel() may be called twice; the reset keeps
        // the second call from deleting the same timer again.
        m_timer = nullptr;
    }
    ~NextTurn() override { cancel(); }

private:
    QTimer* m_timer = nullptr;
};

struct LibraryPage {
    // The page shows the library and the destinations' locations.
    PageTests::PageStores stores;
    // Declared after the stores, so it is destroyed before them and never outlives what it was
    // built on.
    std::unique_ptr<ArchiveLibraryView> page;

    explicit LibraryPage(const QList<ArchivedEntry>& entries)
    {
        page = std::make_unique<ArchiveLibraryView>(stores.library, stores.destinations, stores.operations,
                                                    stores.preferences);
        // Errors are then read from the page's values alone; tests about the alerts turn them on
        // again.
        page->setShowsAlerts(false);
        LibraryListModel& list = page->listModel();
        list.setSearchDelay(std::make_unique<NextTurn>());
        // The search index finds a record whose subject holds the query.
        list.setSearchFunction([this](const QString& query, std::function<void(QSet<QString>)> done) {
            // Stands in for the real index: a plain scan of the subjects that ignores case. It
            // calls done() before returning, so the only wait in a search is the delay's one turn.
            QSet<QString> ids;
            for (const ArchivedEntry& e : stores.library.archivedEntries()) {
                if (e.record.subject.contains(query, Qt::CaseInsensitive))
                    ids.insert(e.record.id);
            }
            done(ids);
        });
        // Shown first: the page asks for a load of the (empty) locations,
        // which must be over before the test's entries are put in.
        page->resize(1100, 700);
        page->show();
        EXPECT_TRUE(StateTests::settleUntil([this] { return stores.library.runningJobCount() == 0; }));
        // The spy must exist before the entries are set, or a signal sent early would go
        // uncounted.
        QSignalSpy published(&stores.library, &LibraryStore::libraryIndexChanged);
        stores.library.setArchivedEntries(entries);
        // An empty list is not waited for, so the empty page's test does not depend on a signal.
        if (!entries.isEmpty()) {
            EXPECT_TRUE(published.wait(Fixtures::jobsAnswerWithinMs));
        }
        page->flush();
    }
    // Gives null for an unknown name, and callers use the result unchecked, so the name must be
    // one the page really sets.
    QLabel* label(const char* name) const { return page->findChild<QLabel*>(QString::fromLatin1(name)); }
};

QList<ArchivedEntry> sampleEntries()
{
    // The last number is the day, and the list is newest first: rows 0 to 3 are m4, m3, m2, m1.
    // Two subjects hold "budget", those of m4 and m1.
    return {entry({"m1", "Budget review", 1}), entry({"m2", "季度计划", 2}), entry({"m3", "Holiday photos", 3}),
            entry({"m4", "Budget approved", 4})};
}

} // namespace

TEST(ArchiveLibraryView, TypingAQueryShrinksTheListAndTheHeaderShowsTheChosenMessage)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    LibraryListModel& list = page.listModel();
    ASSERT_EQ(list.rowCount(), 4);
    // The newest message is shown at first.
    ASSERT_TRUE(page.shownEntry().has_value());
    EXPECT_EQ(setup.label("detailSubject")->text(), QStringLiteral("Budget approved"));

    QTest::keyClicks(page.listPane()->searchField(), QStringLiteral("budget"));
    // The list shrinks only after the delay has fired and the matches have come back, so the event
    // loop has to run here.
    const bool shrank = StateTests::settleUntil([&] { return list.rowCount() == 2; }, Fixtures::jobsAnswerWithinMs);
    // On a timeout the message tells how far the search got: typed text, query after the delay, or
    // matches received.
    ASSERT_TRUE(shrank) << list.rowCount() << " rows, query " << list.debouncedQuery().toStdString() << " text "
                        << list.searchText().toStdString() << " matched " << list.matchedIDs().has_value();
    page.flush();
    EXPECT_EQ(page.searchQuery(), QStringLiteral("budget"));

    // A click on the second row shows that message in the header.
    QAbstractItemView* view = page.listPane()->listView();
    // The filtered rows are m4 and m1, so the second one is "Budget review". Its rectangle is
    // taken only now, after the list has shrunk.
    const QRect second = view->visualRect(list.index(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    page.flush();
    EXPECT_EQ(setup.label("detailSubject")->text(), QStringLiteral("Budget review"));
    ASSERT_TRUE(page.shownEntry().has_value());
    EXPECT_EQ(page.shownEntry()->record.id, QStringLiteral("m1"));

    // Clearing the field brings every message back at once.
    page.listPane()->searchField()->clear();
    // No turn of the event loop is allowed before the count, so an emptied field must not go
    // through the search delay.
    page.flush();
    EXPECT_EQ(list.rowCount(), 4);
}

TEST(ArchiveLibraryView, AClickRepaintsTheHighlightWithoutLayingEveryRowOutAgain)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    LibraryListModel& list = page.listModel();
    LibraryListView* view = page.listPane()->listView();
    ASSERT_EQ(list.rowCount(), 4);
    // Lets a layout still pending from the set-up finish, so that it is not counted against the
    // clicks.
    QTest::qWait(0);
    const int layouts = view->rowLayouts();

    const QRect third = view->visualRect(list.index(2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
    // Shift extends the selection from the row clicked before: from row 2 up to row 0 makes the
    // three rows expected below.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, view->visualRect(list.index(0)).center());
    QTest::qWait(0);
    page.flush();
    EXPECT_EQ(list.librarySelectedIDs().size(), 3);
    EXPECT_TRUE(list.data(list.index(0), LibraryListModel::highlightedRole).toBool());
    EXPECT_EQ(view->visualRect(list.index(2)), third);
    // The selection changed on three rows, yet the counter must stand where it stood before the
    // clicks.
    EXPECT_EQ(view->rowLayouts(), layouts);

    // Opening or closing the list's rows still lays them out.
    list.setSortAscending(true);
    QTest::qWait(0);
    // Shows that the counter does move, so the equality above is not met by a counter that is
    // stuck.
    EXPECT_GT(view->rowLayouts(), layouts);
}

TEST(ArchiveLibraryView, ARowFarDownIsScrolledToAndFoundWhereItIsDrawn)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    LibraryListModel& list = page.listModel();
    LibraryListView* view = page.listPane()->listView();
    QTest::qWait(0);
    LibraryIndexInputs inputs;
    for (int i = 0; i < 3000; ++i) {
        // Subjects apart in their letters, so that no two make a thread.
        QString word;
        // Writes i in base 26 with letters: 0 gives "a", 26 gives "ba", 27 gives "bb". The
        // isEmpty() test makes the loop run once for 0, which would otherwise get no letter;
        // different numbers give different words.
        for (int n = i; word.isEmpty() || n > 0; n /= 26)
            word.prepend(QChar(u'a' + n % 26));
        // Days run from 1 to 28 and start again, so they exist in every month.
        inputs.entries.append(entry({QStringLiteral("n%1").arg(i), QStringLiteral("Note ") + word, 1 + i % 28}));
    }
    // Built here and handed straight to the list, past the store, so the test decides in which
    // turn the new rows arrive.
    const auto many = std::make_shared<const ArchiveLibraryIndex>(*LibraryIndex::build(inputs, "many", false));

    // A new list and a scroll into it in one turn, before the view has
    // worked out the new list's size: the scroll still gets there.
    list.setIndex(many);
    ASSERT_EQ(list.rowCount(), 3000);
    const int far = 2500;
    list.setSelectedID(list.entryAt(far)->id());
    QTest::qWait(0);
    const QRect shown = view->visualRect(list.index(far));
    EXPECT_TRUE(view->viewport()->rect().contains(shown)) << shown.y();
    EXPECT_EQ(view->indexAt(shown.center()), list.index(far));
    EXPECT_EQ(view->indexAt(shown.topLeft()), list.index(far));
    // QRect::bottom() is the last pixel inside the rectangle, so one further down is the next
    // row's first. With a row at 100 and 50 high, 149 is still this row and 150 is the next: rows
    // touch without a gap.
    EXPECT_EQ(view->indexAt(shown.bottomLeft() + QPoint(0, 1)), list.index(far + 1));

    struct Key {
        Qt::Key key;
        int row; // -1: the last
    };
    // Whole rows that fit in the viewport, taking this row's height for all of them; a part of a
    // row does not count.
    const int page_ = view->viewport()->height() / shown.height();
    // Each key starts from where the last one left the current row, so the order matters. With ten
    // rows to a page the rows are 2999, 0, 10, 20 and 10.
    for (const Key& press : {Key {Qt::Key_End, -1}, Key {Qt::Key_Home, 0}, Key {Qt::Key_PageDown, page_},
                             Key {Qt::Key_PageDown, 2 * page_}, Key {Qt::Key_PageUp, page_}}) {
        QTest::keyClick(view, press.key);
        const int row = press.row < 0 ? list.rowCount() - 1 : press.row;
        EXPECT_EQ(view->currentIndex().row(), row) << press.key;
        EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(list.index(row)))) << press.key;
    }
    // Back to the top, so that viewport positions equal positions in the list for the two checks
    // that follow.
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->visualRect(list.index(0)).top(), 0);
    // Rows fill the heights from 0 to 3000 times the row height, less one; this point is the first
    // one below the last row.
    EXPECT_FALSE(view->indexAt(QPoint(5, 3000 * shown.height())).isValid());

    // Back to four rows: nothing to scroll, the first row at the top.
    list.setSelectedID(list.entryAt(far)->id());
    // The store still holds the four sample entries, since the 3000 never went through it. The
    // list is scrolled far down at this moment, so a scroll position left over would show.
    list.setIndex(setup.stores.library.libraryIndex());
    QTest::qWait(0);
    ASSERT_EQ(list.rowCount(), 4);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->visualRect(list.index(0)).top(), 0);
}

TEST(ArchiveLibraryView, AScreenReaderFindsTheRowsOfTheList)
{
    LibraryPage setup(sampleEntries());
    LibraryListModel& list = setup.page->listModel();
    LibraryListView* view = setup.page->listPane()->listView();
    // Turned on before the interface is asked for and off again at the end, as the setting belongs
    // to the whole process.
    QAccessible::setActive(true);
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->role(), QAccessible::List);
    ASSERT_EQ(rows->childCount(), list.rowCount());
    for (int row = 0; row < list.rowCount(); ++row) {
        QAccessibleInterface* item = rows->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(QAccessible::Name), list.entryAt(row)->record.subject);
        // Accessible rectangles are in screen coordinates, while visualRect() is relative to the
        // viewport, hence the mapping.
        EXPECT_EQ(item->rect().topLeft(), view->viewport()->mapToGlobal(view->visualRect(list.index(row)).topLeft()));
    }
    QAccessible::setActive(false);
}

TEST(ArchiveLibraryView, OpeningAMissingCopyShowsWhyAndHandsNothingToTheDesktop)
{
    // setWorkspace() takes ownership; the raw pointer is kept to read what was recorded, and is
    // used only until the workspace is replaced at the end.
    auto* workspace = new Platform::RecordingWorkspace;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    QTemporaryDir root;
    QList<ArchivedEntry> entries {entry({"m1", "Lost", 1, root.path()})};
    // The root folder exists but this file is never created in it, so the location is there and
    // just the copy is missing.
    entries[0].record.emlRelativePath = QStringLiteral("2025/a/lost.eml");
    LibraryPage setup(entries);
    ArchiveLibraryView& page = *setup.page;
    QSignalSpy changed(&page, &ArchiveLibraryView::openArchiveErrorChanged);
    QPushButton* open = page.detailHeader()->openButton();
    ASSERT_TRUE(open->isEnabled());
    EXPECT_EQ(open->text(), QStringLiteral("打开归档邮件"));
    open->click();
    // The copy's path is worked out off the window's thread: the button waits.
    EXPECT_FALSE(open->isEnabled());
    ASSERT_TRUE(StateTests::settleUntil([&] { return page.openArchiveError().has_value(); }));
    EXPECT_EQ(page.openArchiveError(), QStringLiteral("归档文件已不存在"));
    // One click gives one change, so a listener does not get the same error twice.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(workspace->opened.isEmpty());
    // The button is ready again for another try.
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(page.openingArchiveID().has_value());
    Platform::setWorkspace(nullptr);
}

// A desktop that cannot open the copy, or has no file manager to show it:
// the window says so, in an alert drawn in the window, with the file's path.
TEST(ArchiveLibraryView, AnOpenOrShowTheDesktopCannotPerformSaysWhereTheFileIs)
{
    auto* workspace = new Platform::RecordingWorkspace;
    // Opening and showing are still recorded but report failure.
    workspace->answer = false;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    QTemporaryDir root;
    QList<ArchivedEntry> entries {entry({"m1", "补丁", 1, root.path()})};
    entries[0].record.emlRelativePath = QStringLiteral("2002/a/patch.eml");
    QDir(root.path()).mkpath(QStringLiteral("2002/a"));
    // The copy must really exist here, or the page would stop at the missing-file error of the
    // test above and never ask the desktop.
    QFile copy(root.filePath(entries[0].record.emlRelativePath));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("Subject: x\r\n\r\nbody\r\n");
    copy.close();
    LibraryPage setup(entries);
    ArchiveLibraryView& page = *setup.page;
    page.setShowsAlerts(true);
    const QString path = root.path() + QStringLiteral("/2002/a/patch.eml");

    page.detailHeader()->openButton()->click();
    ASSERT_TRUE(StateTests::settleUntil([&] { return page.openArchiveError().has_value(); }));
    // The desktop was asked once; the error comes from its refusal and not from a check made
    // earlier.
    EXPECT_EQ(workspace->opened.size(), 1);
    EXPECT_TRUE(page.openArchiveError()->endsWith(path)) << page.openArchiveError()->toStdString();
    auto* openAlert = page.findChild<AlertSheet*>(QStringLiteral("openArchiveErrorAlert"));
    ASSERT_NE(openAlert, nullptr);
    EXPECT_TRUE(openAlert->informativeText().contains(path));
    // Closed before the second half, so that the two alerts are not up together.
    openAlert->close();

    // Showing the file keeps an error and an alert of its own, apart from those of opening it.
    page.revealShownArchivedEmail();
    ASSERT_TRUE(StateTests::settleUntil([&] { return page.revealArchiveError().has_value(); }));
    EXPECT_EQ(workspace->revealed.size(), 1);
    EXPECT_TRUE(page.revealArchiveError()->endsWith(path)) << page.revealArchiveError()->toStdString();
    auto* revealAlert = page.findChild<AlertSheet*>(QStringLiteral("revealArchiveErrorAlert"));
    ASSERT_NE(revealAlert, nullptr);
    EXPECT_TRUE(revealAlert->informativeText().contains(path));
    revealAlert->close();
    Platform::setWorkspace(nullptr);
}

TEST(ArchiveLibraryView, LocatingAnOriginalWithoutAMailClientSaysSoInsteadOfCallingTheOriginalMissing)
{
    auto* workspace = new Platform::RecordingWorkspace;
    workspace->mailApplication = false;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    LibraryPage setup({entry({"m1", "三月发票", 1, QStringLiteral("/archive/a"), QStringLiteral("<a1@example.cn>")})});
    ArchiveLibraryView& page = *setup.page;
    page.setShowsAlerts(true);
    page.locateShownOriginal();
    // Looked up without running the event loop, so the missing mail client must be noticed within
    // the call itself.
    auto* alert = page.findChild<AlertSheet*>(QStringLiteral("mailApplicationUnavailableAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("这台电脑上没有 Apple Mail"));
    // This phrase belongs to the error for a message the index lacks, which the next test expects;
    // here it would give the wrong reason.
    EXPECT_FALSE(alert->informativeText().contains(QStringLiteral("实时索引")));
    EXPECT_FALSE(page.locateOriginalError().has_value());
    EXPECT_EQ(page.findChild<AlertSheet*>(QStringLiteral("locateOriginalErrorAlert")), nullptr);
    // With no client to answer it, no link may be handed to the desktop.
    EXPECT_TRUE(workspace->urls.isEmpty());
    alert->close();
    Platform::setWorkspace(nullptr);
}

TEST(ArchiveLibraryView, LocatingAnOriginalTheMailClientsIndexLacksSaysItIsNotThere)
{
    auto* workspace = new Platform::RecordingWorkspace;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    LibraryPage setup({entry({"m1", "三月发票", 1, QStringLiteral("/archive/a"), QStringLiteral("<a1@example.cn>")})});
    ArchiveLibraryView& page = *setup.page;
    QSignalSpy changed(&page, &ArchiveLibraryView::locateOriginalErrorChanged);
    page.locateShownOriginal();
    // The signal may already have come during the call, and wait() sees only later ones, so the
    // count is looked at first.
    ASSERT_TRUE(changed.count() > 0 || changed.wait(Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(page.locateOriginalError().has_value());
    EXPECT_TRUE(page.locateOriginalError()->contains(QStringLiteral("实时索引")));
    EXPECT_EQ(page.findChild<AlertSheet*>(QStringLiteral("mailApplicationUnavailableAlert")), nullptr);
    EXPECT_TRUE(workspace->urls.isEmpty());
    Platform::setWorkspace(nullptr);
}

TEST(ArchiveLibraryView, WithoutAMailClientTheMenuOffersNoOriginalAndSaysWhy)
{
    for (const bool mailClient : {true, false}) {
        SCOPED_TRACE(mailClient ? "mail client" : "none");
        auto* workspace = new Platform::RecordingWorkspace;
        workspace->mailApplication = mailClient;
        // Installed before the page is built, so the menu finds the right answer from the start;
        // each round gets a new workspace and a new page.
        Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
        LibraryPage setup({entry({"m1", "三月发票", 1, QStringLiteral("/archive/a"), QStringLiteral("<a1@example.cn>")})});
        // Found by position: locating comes first in this menu, and removing, used in the next
        // test, comes last.
        QAction* locate = setup.page->detailHeader()->moreMenu()->actions().first();
        EXPECT_EQ(locate->isEnabled(), mailClient);
        EXPECT_EQ(locate->toolTip().contains(QStringLiteral("这台电脑上没有 Apple Mail")), !mailClient);
        Platform::setWorkspace(nullptr);
    }
}

TEST(ArchiveLibraryView, RemovingFromTheMenuOnlyAsksForConfirmation)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    QSignalSpy asked(&page, &ArchiveLibraryView::deleteRequested);
    page.detailHeader()->moreMenu()->actions().last()->trigger();
    ASSERT_EQ(asked.count(), 1);
    // The signal carries the shown message alone, as nothing else is selected.
    EXPECT_EQ(asked.first().first().value<QList<ArchivedEntry>>().size(), 1);
    // Nothing leaves the store: the page only passes the request on, and whoever handles the
    // signal must do the removing.
    EXPECT_EQ(setup.stores.library.archivedEntries().size(), 4);
}

TEST(ArchiveLibraryView, AnEmptyLibrarySaysSoInBothPanes)
{
    LibraryPage setup({});
    ArchiveLibraryView& page = *setup.page;
    auto* empty = page.findChild<QWidget*>(QStringLiteral("libraryEmptyState"));
    auto* placeholder = page.findChild<QWidget*>(QStringLiteral("libraryDetailPlaceholder"));
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("librarySortToggle"))->isVisible());
}

TEST(ArchiveLibraryView, ChoosingALocationWithoutTheAccountDropsTheAccount)
{
    QList<ArchivedEntry> entries {entry({"m1", "One", 1, QStringLiteral("/archive/a")}),
                                  entry({"m2", "Two", 2, QStringLiteral("/archive/b")})};
    // Gives the second entry a different account, so that neither location holds the other one's
    // account.
    entries[1].record.accountName = QStringLiteral("other@example.com");
    LibraryPage setup(entries);
    ArchiveLibraryView& page = *setup.page;
    LibraryStore& store = setup.stores.library;
    LibraryFilterStrip* strip = page.listPane()->filterStrip();
    const QString accountOfA = page.listModel().libraryIndex().accountKey(entries[0].id());
    strip->chooseAccount(accountOfA);
    EXPECT_EQ(store.libraryAccountFilter(), accountOfA);
    // Keeping the account filter would leave nothing to show, as /archive/b has no message of that
    // account. The page drops it, and m2 remains as the single row counted below.
    strip->chooseLocation(QStringLiteral("/archive/b"));
    EXPECT_EQ(store.libraryLocationFilter(), QStringLiteral("/archive/b"));
    EXPECT_FALSE(store.libraryAccountFilter().has_value());
    page.flush();
    EXPECT_TRUE(strip->locationPill()->facts().active);
    EXPECT_EQ(page.listModel().rowCount(), 1);
}

TEST(ArchiveLibraryView, EveryFilterChoiceEmptiesTheMultiSelectionEvenTheOneInForce)
{
    QList<ArchivedEntry> entries{entry({"m1", "One", 1, QStringLiteral("/archive/a")}),
                                 entry({"m2", "Two", 2, QStringLiteral("/archive/a")}),
                                 entry({"m3", "Three", 3, QStringLiteral("/archive/b")})};
    LibraryPage setup(entries);
    ArchiveLibraryView& page = *setup.page;
    LibraryFilterStrip* strip = page.listPane()->filterStrip();
    LibraryListModel& model = page.listModel();
    const QString account = model.libraryIndex().accountKey(entries[0].id());
    struct Case {
        const char* name;
        std::function<void()> before; // the filters in force before the choice
        std::function<void()> choose;
    };
    // Most cases choose what is already in force. A page that acted only on a changed filter would
    // leave the selection standing in those, while the last case covers a real change.
    const QList<Case> cases{
        {"the location in force", [&] { strip->chooseLocation(QStringLiteral("/archive/a")); },
         [&] { strip->chooseLocation(QStringLiteral("/archive/a")); }},
        {"all locations, none in force", [&] { strip->chooseLocation(std::nullopt); },
         [&] { strip->chooseLocation(std::nullopt); }},
        {"the account in force", [&] { strip->chooseAccount(account); }, [&] { strip->chooseAccount(account); }},
        {"all mailboxes, none in force", [&] { strip->chooseAccount(std::nullopt); },
         [&] { strip->chooseAccount(std::nullopt); }},
        {"another location", [&] { strip->chooseLocation(std::nullopt); },
         [&] { strip->chooseLocation(QStringLiteral("/archive/a")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // Rows 0 and 1 are clicked next, so both must exist. All three entries show without a
        // filter, and two of them are in /archive/a.
        ASSERT_GE(model.rowCount(), 2);
        model.clickRow(0, Qt::NoModifier);
        // The plain click sets the anchor and the Shift click extends from it, which selects two
        // messages.
        model.clickRow(1, Qt::ShiftModifier);
        ASSERT_EQ(model.librarySelectedIDs().size(), 2);
        c.choose();
        EXPECT_TRUE(model.librarySelectedIDs().isEmpty());
        // The anchor goes with the selection, so a later Shift click cannot stretch from a row
        // chosen under the old filter.
        EXPECT_FALSE(model.libraryAnchorID().has_value());
    }
}

// A page pasted into the field is cut to what a person types, and the field
// says so; typing an ordinary query says nothing.
TEST(ArchiveLibraryView, APastedPageIsCutAndTheFieldSaysSo)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    QLineEdit* field = page.listPane()->searchField();
    auto* note = page.findChild<QLabel*>(QStringLiteral("librarySearchCapNote"));
    ASSERT_NE(note, nullptr);
    QTest::keyClicks(field, QStringLiteral("budget"));
    EXPECT_FALSE(note->isVisible());
    field->clear();
    // QLineEdit's own default limit is 32767 characters, so 30000 would fit; the cut to 256 is the
    // page's doing.
    field->insert(QString(30000, u'页'));
    EXPECT_EQ(field->text(), QString(256, u'页'));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("搜索词最多 256 个字符，多出的部分没有用于搜索。"));
    // The list searches for the cut text too, so the field and the search agree.
    EXPECT_EQ(page.listModel().searchText(), QString(256, u'页'));
    field->clear();
    EXPECT_FALSE(note->isVisible());
}

TEST(ArchiveLibraryView, ASearchWithoutMatchesSaysSoInsteadOfAnEmptyLibrary)
{
    LibraryPage setup(sampleEntries());
    ArchiveLibraryView& page = *setup.page;
    LibraryListModel& list = page.listModel();
    QTest::keyClicks(page.listPane()->searchField(), QStringLiteral("nothing-like-this"));
    // Both conditions are needed: the matches show that the search has finished, and the row count
    // shows that it has been applied.
    ASSERT_TRUE(StateTests::settleUntil([&] { return list.matchedIDs().has_value() && list.rowCount() == 0; },
                                        Fixtures::jobsAnswerWithinMs));
    page.flush();
    auto* empty = page.findChild<EmptyState*>(QStringLiteral("libraryEmptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    // The same widget serves the empty library, so visibility alone does not tell the two apart;
    // the title does.
    EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("没有找到匹配的邮件"));
}

// The keyboard moves the selection and the current row (where the focus
// ring is drawn) together, and opens and closes a thread as a year of the
// candidate tree opens and closes.
TEST(ArchiveLibraryView, TheKeyboardMovesTheSelectionWithTheRingAndOpensAndClosesAThread)
{
    // Newest first: a thread of two ("Re: plan" day 9, "Plan" day 8), "Lunch" day 7, "Invoice" day 5.
    LibraryPage setup({entry({"plan1", "Plan", 8}), entry({"s1", "Lunch", 7}), entry({"plan2", "Re: plan", 9}),
                       entry({"s2", "Invoice", 5})});
    ArchiveLibraryView& page = *setup.page;
    LibraryListModel& list = page.listModel();
    LibraryListView* view = page.listPane()->listView();
    // The closed thread takes one row, so four messages make three rows.
    ASSERT_EQ(list.rowCount(), 3);
    ASSERT_EQ(list.rowKind(0), LibraryListModel::RowKind::threadHeader);
    // Kept from the start, because the key still names the thread when its rows open and close.
    const QString thread = list.index(0).data(LibraryListModel::groupKeyRole).toString();
    view->setFocus();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list.index(0)).center());
    ASSERT_EQ(view->currentIndex().row(), 0);

    struct Step {
        Qt::Key key;
        int row; // the current row after the key, whose entry is the selected one
        bool open; // the thread is open
        int rowCount;
    };
    // Closed, the rows are header, "Lunch", "Invoice"; open, the header is followed by its two
    // messages, which makes five. Right first opens and then steps in, and Left first steps out
    // and then closes. Each step relies on the state the previous one left, so a new step has to
    // fit both its neighbours.
    const Step steps[] = {
        {Qt::Key_Down, 1, false, 3}, // "Lunch"
        {Qt::Key_Down, 2, false, 3}, // "Invoice"
        {Qt::Key_Up, 1, false, 3},     {Qt::Key_Up, 0, false, 3}, // the thread's header
        {Qt::Key_Right, 0, true, 5}, // opens it
        {Qt::Key_Right, 1, true, 5}, // into its first message
        {Qt::Key_Down, 2, true, 5}, // its second
        {Qt::Key_Left, 0, true, 5}, // up to its header
        {Qt::Key_Left, 0, false, 3}, // closes it
        {Qt::Key_Return, 0, true, 5}, // Return opens it
        {Qt::Key_Return, 0, false, 3}, // and closes it
        {Qt::Key_Down, 1, false, 3},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n << " key " << step.key);
        QTest::keyClick(view, step.key);
        EXPECT_EQ(list.rowCount(), step.rowCount);
        EXPECT_EQ(list.isExpanded(thread), step.open);
        ASSERT_TRUE(view->currentIndex().isValid());
        EXPECT_EQ(view->currentIndex().row(), step.row);
        ASSERT_TRUE(list.selectedID().has_value());
        // A header row carries an entry ID as well, so this holds on row 0 as on the message rows.
        EXPECT_EQ(*list.selectedID(), list.index(step.row).data(LibraryListModel::entryIDRole).toString());
        EXPECT_TRUE(list.data(list.index(step.row), LibraryListModel::highlightedRole).toBool());
    }

    // A click moves the current row too; a selection made elsewhere (a
    // search's, a link's) brings it along.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list.index(2)).center());
    EXPECT_EQ(view->currentIndex().row(), 2);
    list.setSelectedID(list.index(1).data(LibraryListModel::entryIDRole).toString());
    // The current row follows a selection made in the model only once the event loop has run.
    QTest::qWait(0);
    EXPECT_EQ(view->currentIndex().row(), 1);

    // A smaller library, the selected message in it: the current row comes
    // along to where that message now stands, once the rows are laid out
    // (never read in between, when they still point into the old library).
    const QString selected = *list.selectedID();
    // "Lunch" is selected and is also in the new list. "Notes" is newer and takes row 0, so
    // "Lunch" stands at row 1.
    setup.stores.library.setArchivedEntries({entry({"s1", "Lunch", 7}), entry({"n1", "Notes", 10})});
    ASSERT_TRUE(StateTests::settleUntil([&] { return list.rowCount() == 2; }));
    QTest::qWait(0);
    ASSERT_EQ(list.selectedID(), selected);
    // Checked by row and then by ID, since a stale index could have the right number and still
    // give another message's data.
    EXPECT_EQ(view->currentIndex().row(), list.rowOfEntry(selected));
    EXPECT_EQ(view->currentIndex().data(LibraryListModel::entryIDRole).toString(), selected);
}

// The library's subtitle is never cut where two lines hold it: on one line
// where it fits, else its count and size on a line of their own; only a line
// too narrow even for its own part is shortened.
TEST(LibraryHeader, TheSubtitleIsShownWholeOnTwoLinesWhereOneLineIsTooNarrow)
{
    const QString lead = QStringLiteral("所有已保存的邮件");
    const QString facts = QStringLiteral("5,699 封 · 7.1 MB");
    const QString text = lead + QStringLiteral(" · ") + facts;
    QLabel label;
    // Widths are measured with the font in use instead of being fixed, so the cases hold on a
    // machine with other fonts.
    const QFontMetrics metrics = label.fontMetrics();
    const int whole = metrics.horizontalAdvance(text);
    // The wider of the two parts: the narrowest line on which both still fit uncut.
    const int parts = std::max(metrics.horizontalAdvance(lead), metrics.horizontalAdvance(facts));
    struct Case {
        const char* name;
        int width;
        QString shown; // empty: both lines shortened
    };
    // The first and third widths are exact fits, where being one pixel too strict would already
    // shorten the text. Width 0 means the label has no size yet, so the text stays whole. Half the
    // wider part must cut both lines, which needs the narrower part to be more than half as wide:
    // with parts of 120 and 100, a width of 60 cuts both.
    const Case cases[] = {
        {"room for all of it", whole, text},
        {"not laid out yet", 0, text},
        {"room for each part", parts, lead + u'\n' + facts},
        {"too narrow for a part", parts / 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = librarySubtitleShown(text, metrics, c.width);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(shown, c.shown);
            continue;
        }
        const QStringList lines = shown.split(u'\n');
        ASSERT_EQ(lines.size(), 2) << shown.toStdString();
        for (const QString& line : lines) {
            EXPECT_TRUE(line.contains(u'…')) << line.toStdString();
            // The ellipsis counts towards the width, so a shortened line has to fit together with
            // it.
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
        }
    }
}
