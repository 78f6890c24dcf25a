/*
 * Checks moving through the main window by keyboard: the order of Tab, its confinement to an open
 * sheet, the keys that press a focused row, and the ring around the focused control. The fixture
 * installs the keyboard handling on the application and supplies temporary folders. The tests that
 * read the tab chain first wait until the stores have no running jobs, since the answers change
 * which controls take the focus. They then send real key presses and compare the widgets that got
 * the focus with that chain.
 */
#include "ui/kit/Keyboard.h"
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ContentView.h"

#include "state/CrossStoreOperations.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryStore.h"
#include "state/overview/OverviewStore.h"
#include "state/presence/PresenceStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanStore.h"

#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        // Runs before each test, so within one process the same application is handed to install
        // several times.
        Keyboard::install(*qApp);
    }

    void showActive(QWidget& window)
    {
        window.resize(1240, 840);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The jobs the window started as it opened (the accounts, the
    // destination, the library) decide which controls take the focus: the
    // chain is read once they have all answered, however long a busy machine
    // makes them take.
    static bool settled(const ContentView& view)
    {
        // The sum is zero once no store is at work. A store whose jobs affect the controls has to
        // be part of this sum, or the chain may be read too early.
        const StateStores& stores = view.stores();
        return stores.scan.runningJobCount() + stores.presence.runningJobCount() + stores.destinations.runningJobCount()
            + stores.library.runningJobCount() + stores.runs.runningJobCount() + stores.overview.runningJobCount()
            + stores.operations.runningJobCount()
            == 0;
    }

    // The focused widgets met by pressing Tab (or Shift+Tab) `count` times.
    static QList<QWidget*> walk(QWidget& window, int count, bool forward = true)
    {
        QList<QWidget*> met;
        for (int i = 0; i < count; ++i) {
            // Looked up anew for each press, because the press before has moved the focus. With no
            // focus, the key goes to the window itself.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
            // Qt reports Shift+Tab as a key of its own, Key_Backtab.
            QTest::keyClick(target, forward ? Qt::Key_Tab : Qt::Key_Backtab);
            // May add a null pointer when nothing has the focus; namesOf writes such an entry as
            // "(none)".
            met << QApplication::focusWidget();
        }
        return met;
    }

    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    CorvaneEnvironment environment;
};

QStringList namesOf(const QList<QWidget*>& widgets)
{
    QStringList names;
    for (QWidget* widget : widgets)
        names << (widget ? widget->objectName() : QStringLiteral("(none)"));
    return names;
}

TEST_F(KeyboardTest, TabReadsTheSidebarThenTheArchivingPageTopToBottomAndWraps)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    view.openOrganizeHome();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, Fixtures::jobsAnswerWithinMs));
    // The last answers may have queued events that still show, hide or enable controls; they are
    // delivered before the chain is read.
    QCoreApplication::sendPostedEvents();
    const QList<QWidget*> chain = Keyboard::tabChain(&view);
    ASSERT_GE(chain.size(), 5) << qPrintable(namesOf(chain).join(QLatin1Char(' ')));
    // With no control focused, the first Tab should land on the start of the chain.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();

    // One press more than there are controls: with nine, the ninth reaches the last and the tenth
    // must be back on the first.
    const QList<QWidget*> met = walk(view, int(chain.size()) + 1);
    EXPECT_EQ(met.mid(0, chain.size()), chain);
    EXPECT_EQ(met.back(), chain.front()); // past the last control, back to the first

    // The controls the user reads, in the order they are read: the sidebar's
    // rows top to bottom, then the page's header, destination bar and summary.
    const QStringList reading {QStringLiteral("libraryRow"), QStringLiteral("organizeRow"), QStringLiteral("overviewRow"),
                               QStringLiteral("organizeScanButton"), QStringLiteral("organizeChooseDestination"),
                               QStringLiteral("organizeChangeDestination"), QStringLiteral("organizePrimaryButton"),
                               QStringLiteral("organizeSelectAll"), QStringLiteral("organizeTree")};
    // The names found, in chain order, are set against the same names in reading order. Controls
    // that are absent at the moment drop out of both lists, so the order alone is tested. If
    // overviewRow came before libraryRow, seen would hold them that way round, expected the other
    // way, and the two would differ.
    QStringList seen;
    for (const QString& name : namesOf(chain)) {
        if (reading.contains(name))
            seen << name;
    }
    QStringList expected;
    for (const QString& name : reading) {
        if (seen.contains(name))
            expected << name;
    }
    EXPECT_EQ(seen, expected) << qPrintable(namesOf(chain).join(QLatin1Char(' ')));
    // Two empty lists would be equal as well, so these names must really be present.
    EXPECT_TRUE(seen.contains(QStringLiteral("libraryRow")));
    EXPECT_TRUE(seen.contains(QStringLiteral("organizeChooseDestination"))) << qPrintable(namesOf(chain).join(QLatin1Char(' ')));
    // Every sidebar control comes before every page control.
    auto* sidebar = view.findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    // The starting values lie outside the chain, so the first control of either kind replaces
    // them. With sidebar controls at 0 to 2 and the page from 3 on, the check becomes 2 < 3; a
    // sidebar control at 4 would break it.
    qsizetype lastSidebar = -1;
    qsizetype firstPage = chain.size();
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (sidebar->isAncestorOf(chain[i]))
            lastSidebar = i;
        else
            firstPage = std::min(firstPage, i);
    }
    EXPECT_LT(lastSidebar, firstPage);

    // Shift+Tab walks the same way back.
    QList<QWidget*> back = walk(view, int(chain.size()), false);
    // The forward walk ended on the first control, so going back from A in a chain A, B, C meets
    // C, B, A, which reversed is the chain again.
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, chain);
}

TEST_F(KeyboardTest, TabKeepsToAnOpenSheetInReadingOrder)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    view.openArchiveSettings(true, true);
    QWidget* sheet = view.archiveSheetHost().sheet();
    ASSERT_NE(sheet, nullptr);
    // The answers the sheet waits for (its destination, the room there) decide
    // which of its controls take the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(view); }, Fixtures::jobsAnswerWithinMs));
    QCoreApplication::sendPostedEvents();
    const QList<QWidget*> chain = Keyboard::tabChain(sheet->parentWidget());
    ASSERT_GE(chain.size(), 3);
    // Going round twice and one step more crosses the end of the chain twice, where the focus
    // could slip out to the page behind.
    for (QWidget* widget : walk(view, 2 * int(chain.size()) + 1)) {
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(sheet->isAncestorOf(widget)) << qPrintable(widget->objectName());
    }
    // Going backwards crosses the other end, from the first control to the last.
    for (QWidget* widget : walk(view, int(chain.size()), false))
        EXPECT_TRUE(sheet->isAncestorOf(widget)) << qPrintable(widget->objectName());
    // The header's close button, then the destination's "更改", then the footer.
    const QStringList names = namesOf(chain);
    EXPECT_LT(names.indexOf(QStringLiteral("archiveSheetCloseButton")), names.indexOf(QStringLiteral("changeDestinationButton")));
    EXPECT_LT(names.indexOf(QStringLiteral("changeDestinationButton")), names.indexOf(QStringLiteral("closeButton")));
}

TEST_F(KeyboardTest, ReturnAndSpaceActOnTheFocusedControl)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    // Sets the starting page, so that the first case has something to change.
    view.openArchiveLibrary();
    struct Case {
        const char* row;
        int key;
        MainContentMode mode;
    };
    // The order matters: each key starts from the page the case before it opened and must lead to
    // another one, so a key that does nothing is noticed. Key_Return is the main key and Key_Enter
    // the one on the keypad.
    const Case cases[] = {
        {"organizeRow", Qt::Key_Return, MainContentMode::organize},
        {"overviewRow", Qt::Key_Enter, MainContentMode::archivedOverview},
        {"libraryRow", Qt::Key_Space, MainContentMode::archiveLibrary},
        {"organizeRow", Qt::Key_Space, MainContentMode::organize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* row = view.findChild<QAbstractButton*>(QLatin1String(c.row));
        ASSERT_NE(row, nullptr);
        // Gives the row the focus directly, so this test does not depend on the Tab order.
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key(c.key));
        EXPECT_EQ(view.mainContentMode(), c.mode);
    }
}

TEST_F(KeyboardTest, TheFocusedControlWearsARingWhileTheKeyboardIsInUse)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    view.openOrganizeHome();
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    // Real key presses are needed here, since the ring belongs to keyboard use.
    walk(view, 2);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The ring may not exist yet, so the pointer is tested before its visibility, and again on
    // each try.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Keyboard::focusRing(&view) && Keyboard::focusRing(&view)->isVisible(); },
                                Fixtures::jobsAnswerWithinMs));
    // Kept for the rest of the test: the later checks expect this same widget to move, rise and
    // hide.
    QWidget* ring = Keyboard::focusRing(&view);
    // The control's rectangle is mapped to the view, because the ring's geometry is given in the
    // coordinates of its parent.
    const QRect control(focused->mapTo(&view, QPoint(0, 0)), focused->size());
    EXPECT_TRUE(ring->geometry().contains(control));
    EXPECT_GT(ring->geometry().width(), control.width()); // drawn around it, not on it
    // It follows the focus, and above an open sheet too.
    walk(view, 1);
    QTest::qWait(10);
    const QRect next(QApplication::focusWidget()->mapTo(&view, QPoint(0, 0)), QApplication::focusWidget()->size());
    EXPECT_TRUE(ring->geometry().contains(next));
    view.openArchiveSettings(true, true);
    walk(view, 1);
    QTest::qWait(10);
    EXPECT_TRUE(ring->isVisible());
    // Qt draws later siblings above earlier ones, so the last child of the view lies on top, over
    // the sheet as well.
    EXPECT_EQ(view.children().constLast(), ring);
    // A click puts the mouse back in charge: the ring goes.
    QTest::mouseClick(view.archiveSheetHost().sheet(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(10);
    // The widget is hidden rather than deleted, so the pointer taken earlier can still be read
    // here.
    EXPECT_FALSE(ring->isVisible());
}

} // namespace
