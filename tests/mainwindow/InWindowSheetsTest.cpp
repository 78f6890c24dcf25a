/*
 * Checks that the sheets of the main window open as panels inside it, take the focus and the
 * clicks, and go away when closed. The fixture points the environment at temporary folders, and
 * each test builds its own ContentView and makes it the active window before opening anything.
 * Sheets are opened through the view or, for a run's result, through the settings view that lies
 * in the archiving sheet. Closing may hide or delete widgets a little later, so the tests let the
 * event loop run and hold such widgets in a QPointer.
 */
#include "ui/kit/SheetHost.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ArchiveSettingsView.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/YearlyDistributionView.h"

#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

class InWindowSheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
    }

    // Keyboard focus belongs to the active window, so the focus checks mean nothing until the
    // window is active. A failed assertion returns from this helper alone, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    static void showActive(QWidget& window)
    {
        window.resize(1240, 840);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Counts visible top-level widgets. A sheet that opened as a dialog of its own would raise the
    // number by one.
    static int visibleWindows()
    {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            count += top->isVisible() ? 1 : 0;
        return count;
    }

    // The view is a local of the test body, so it is gone before these folders are removed with
    // the fixture.
    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    CorvaneEnvironment environment;
};

// The panel a sheet's content lies on.
QWidget* panelOf(QWidget* content)
{
    return content ? content->parentWidget() : nullptr;
}

TEST_F(InWindowSheets, EachSheetOpensInsideTheWindowWithOneCloseButtonAndEscapeClosesIt)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));

    struct Case {
        const char* name;
        std::function<QWidget*()> open; // returns the sheet's content
        std::function<bool()> isOpen;
    };
    // The cases share one view and run in this order, so each must leave it without a sheet. The
    // result case first opens the archiving sheet, because the result is presented by the settings
    // view inside it.
    const Case cases[] = {
        {"archiving sheet",
         [&] {
             view.openArchiveSettings(true, true);
             return view.findChild<QWidget*>(QStringLiteral("archiveSettingsView"));
         },
         [&] { return view.archiveSheetHost().hasSheet(); }},
        {"yearly distribution",
         [&] {
             view.showYearlyDistribution();
             return static_cast<QWidget*>(view.yearlyDistributionSheet());
         },
         [&] { return view.yearlyDistributionSheet() != nullptr; }},
        {"result sheet",
         [&] {
             view.openArchiveSettings(false, true);
             auto* settings = view.findChild<ArchiveSettingsView*>();
             EmailArchiveRunResult cancelled;
             cancelled.wasCancelled = true;
             settings->presentResult(cancelled);
             return static_cast<QWidget*>(view.findChild<ArchiveResultView*>());
         },
         [&] {
             auto* result = view.findChild<ArchiveResultView*>();
             return result && result->isVisible();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int windowsBefore = visibleWindows();
        // Closing may delete the content; the QPointer then turns null instead of dangling, and
        // the check after Escape accepts either outcome.
        QPointer<QWidget> content = c.open();
        ASSERT_NE(content, nullptr);
        EXPECT_TRUE(c.isOpen());
        EXPECT_EQ(visibleWindows(), windowsBefore);
        EXPECT_EQ(content->window(), &view);
        EXPECT_TRUE(content->isVisible());
        // The search starts at the panel, so a button in the content as well as one in the frame
        // around it would count as two.
        EXPECT_EQ(panelOf(content)->findChildren<WindowCloseButton*>().size(), 1);
        // The focus is on the sheet, not on the page behind it.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(panelOf(content)->isAncestorOf(QApplication::focusWidget()));

        QTest::keyClick(content, Qt::Key_Escape);
        // Gives queued work and deferred deletions a turn before the state is read.
        QTest::qWait(10);
        EXPECT_FALSE(c.isOpen());
        EXPECT_TRUE(content.isNull() || !content->isVisible());
        // Closes an archiving sheet that Escape may have left under the result. It also runs when
        // that sheet is already gone, so close() has to cope with having nothing to close.
        view.archiveSheetHost().close();
        QTest::qWait(10);
    }
}

TEST_F(InWindowSheets, TheArchivingSheetTakesItsOwnSizeNearTheTopOfTheWindow)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    view.openArchiveSettings(true, true);
    QWidget* sheet = view.archiveSheetHost().sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(480, 440));
    const QRect placed(sheet->mapTo(&view, QPoint(0, 0)), sheet->size());
    // Both centres round alike: in a window 1240 wide, a sheet with its left edge at 380 has its
    // centre at (380 + 859) / 2 = 619, as the window has at (0 + 1239) / 2 = 619.
    EXPECT_EQ(placed.center().x(), view.rect().center().x());
    // The gap above must be smaller than the one below. For this sheet in a window 840 high, that
    // holds up to a top edge of 200.
    EXPECT_LT(placed.top(), view.height() - placed.bottom());

    // The close button hides the sheet.
    QTest::mouseClick(sheet->findChild<WindowCloseButton*>(), Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_FALSE(view.archiveSheetHost().hasSheet());
}

TEST_F(InWindowSheets, TheWindowBehindGetsNoClicksWhileASheetIsOpen)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    auto* organizeRow = view.findChild<QAbstractButton*>(QStringLiteral("organizeRow"));
    ASSERT_NE(organizeRow, nullptr);
    // Taken once, before a sheet is open, and used for all later clicks, so the row must stay in
    // its place while the page changes.
    const QPoint onRow = organizeRow->mapTo(&view, organizeRow->rect().center());
    // Clicks go through the window, as the pointer's do, so whatever lies on
    // top at that point takes them.
    const auto clickRow = [&] {
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, onRow);
        QTest::qWait(10);
    };

    for (const char* sheet : {"yearly", "archiving"}) {
        SCOPED_TRACE(sheet);
        // Starts each round on the library page, so a click that reached the row would show as a
        // change to organize.
        view.openArchiveLibrary();
        ASSERT_EQ(view.mainContentMode(), MainContentMode::archiveLibrary);
        if (QLatin1String(sheet) == QLatin1String("yearly"))
            view.showYearlyDistribution();
        else
            view.openArchiveSettings(true, true);
        clickRow();
        EXPECT_EQ(view.mainContentMode(), MainContentMode::archiveLibrary);
        // Both ways of closing run in each round, whichever sheet was opened.
        view.setShowingYearlyDistribution(false);
        view.archiveSheetHost().close();
        QTest::qWait(10);
        // Proves that the point does hit the row; without this, the check under the sheet would
        // also pass for a click that missed.
        clickRow();
        EXPECT_EQ(view.mainContentMode(), MainContentMode::organize); // the same click, no sheet
    }
}

TEST_F(InWindowSheets, TheResultSheetGoesWithTheArchivingSheetUnderIt)
{
    ContentView view(environment);
    ASSERT_NO_FATAL_FAILURE(showActive(view));
    view.openArchiveSettings(false, true);
    auto* settings = view.findChild<ArchiveSettingsView*>();
    ASSERT_NE(settings, nullptr);
    EmailArchiveRunResult cancelled;
    cancelled.wasCancelled = true;
    settings->presentResult(cancelled);
    QPointer<ArchiveResultView> result = view.findChild<ArchiveResultView*>();
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->isVisible());
    // Stacked above the archiving sheet: the point in the middle of the
    // result belongs to the result.
    const QPoint middle = result->mapTo(&view, result->rect().center());
    // childAt gives the innermost visible child at the point, so the hit may be a label inside the
    // result rather than the result itself.
    QWidget* hit = view.childAt(middle);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == result || result->isAncestorOf(hit));

    // Closes the lower sheet and leaves the result alone; the result must then vanish by itself,
    // either hidden or deleted.
    view.archiveSheetHost().close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.isNull() || !result->isVisible(); }, Fixtures::jobsAnswerWithinMs));
}

} // namespace
