/*
 * Checks alerts that are drawn as overlays inside their owner's window: how they look, where the
 * focus goes and how they end. Each test shows a real window, opens an alert in it, lets the event
 * loop run for a moment and then reads widgets, focus, the finished signal or the topmost overlay
 * that SheetHost reports. The short waits belong to the order of steps, since opening and closing
 * may leave work to queued events. An alert that has ended deletes itself, so pointers to it must
 * not be used afterwards unless guarded.
 */
#include "ui/kit/AlertSheet.h"
#include "ui/kit/SheetHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Waits until the window is active because QApplication::focusWidget, which the focus checks read,
// depends on the active window. EXPECT is used since a fatal ASSERT contains a return that a
// constructor can't compile.
struct Window {
    QWidget window;
    Window()
    {
        window.resize(900, 600);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

int visibleWindows()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += top->isVisible() ? 1 : 0;
    return count;
}

// A confirmation as the library asks it: a destructive choice and a cancel
// that is the default.
AlertSheet* deleteConfirmation(QWidget* owner, QPushButton** confirm, QPushButton** cancel)
{
    // The destructive button is added first and the cancel second, the reverse of the order
    // expected on screen, so the placing must come from the roles and not from the order of the
    // calls.
    auto* alert = new AlertSheet(owner, QStringLiteral("deleteConfirmation"), AlertSheet::Icon::warning,
                                 QStringLiteral("删除这封邮件的最后一份副本？"), QStringLiteral("删除后无法恢复。"));
    *confirm = alert->addButton(QStringLiteral("永久删除"), AlertSheet::Role::destructive);
    *cancel = alert->addButton(QStringLiteral("取消"), AlertSheet::Role::reject);
    alert->setDefaultButton(*cancel);
    return alert;
}

} // namespace

TEST(AlertSheet, IsDrawnInsideTheWindowWithItsTextsAndTheDestructiveChoiceMarked)
{
    Window w;
    // Counted after the window is shown and before the alert exists: an equal count later proves
    // that the alert opened no top-level window of its own.
    const int before = visibleWindows();
    QPushButton* confirm = nullptr;
    QPushButton* cancel = nullptr;
    AlertSheet* alert = deleteConfirmation(&w.window, &confirm, &cancel);
    alert->open();
    QTest::qWait(10);

    EXPECT_EQ(visibleWindows(), before);
    ASSERT_TRUE(alert->isOpen());
    EXPECT_EQ(alert->content()->window(), &w.window);
    EXPECT_TRUE(alert->content()->isVisible());
    // Found from the window by name, its texts by their labels.
    EXPECT_EQ(w.window.findChild<AlertSheet*>(QStringLiteral("deleteConfirmation")), alert);
    auto* title = alert->content()->findChild<QLabel*>(QStringLiteral("alertTitle"));
    auto* text = alert->content()->findChild<QLabel*>(QStringLiteral("alertText"));
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->text(), QStringLiteral("删除这封邮件的最后一份副本？"));
    EXPECT_EQ(text->text(), QStringLiteral("删除后无法恢复。"));

    EXPECT_EQ(confirm->property("twRole").toString(), QStringLiteral("destructive"));
    EXPECT_EQ(cancel->property("twRole").toString(), QStringLiteral("bordered"));
    // The cancelling button stands first, the choice last; the focus is on
    // the default, the cancel.
    EXPECT_LT(cancel->mapTo(&w.window, QPoint()).x(), confirm->mapTo(&w.window, QPoint()).x());
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    // Ends the first alert before the second one opens, so that the focus check below concerns the
    // second alone.
    alert->reject();

    // Without a default named, a destructive choice does not take the focus.
    auto* restore = new AlertSheet(&w.window, QStringLiteral("restore"), AlertSheet::Icon::question,
                                   QStringLiteral("导入配置备份"), QStringLiteral("位置清单会与现有合并。"));
    // Added first and never overridden by setDefaultButton, so it would get the focus if the first
    // button simply took it.
    QPushButton* apply = restore->addButton(QStringLiteral("恢复"), AlertSheet::Role::destructive);
    QPushButton* keep = restore->addButton(QStringLiteral("取消"), AlertSheet::Role::reject);
    restore->open();
    QTest::qWait(10);
    EXPECT_EQ(QApplication::focusWidget(), keep);
    EXPECT_FALSE(apply->isDefault());
    restore->reject();
}

TEST(AlertSheet, EachWayOutFinishesOnceAndNamesTheButtonPressed)
{
    struct Case {
        const char* name;
        // Receives the alert and both buttons, and each case uses only those it needs. The
        // expected result is 1 for the confirmed case and 0 for every other way out.
        std::function<void(AlertSheet*, QPushButton* confirm, QPushButton* cancel)> act;
        bool confirmed;
        int result;
    };
    const Case cases[] = {
        {"escape presses cancel",
         [](AlertSheet* alert, QPushButton*, QPushButton*) { QTest::keyClick(alert->content(), Qt::Key_Escape); }, false, 0},
        {"escape from the destructive button still cancels",
         [](AlertSheet*, QPushButton* confirm, QPushButton*) {
             confirm->setFocus();
             QTest::keyClick(confirm, Qt::Key_Escape);
         },
         false, 0},
        {"cancel clicked", [](AlertSheet*, QPushButton*, QPushButton* cancel) { QTest::mouseClick(cancel, Qt::LeftButton); },
         false, 0},
        {"confirm clicked",
         [](AlertSheet*, QPushButton* confirm, QPushButton*) { QTest::mouseClick(confirm, Qt::LeftButton); }, true, 1},
        {"closed by its owner", [](AlertSheet* alert, QPushButton*, QPushButton*) { alert->close(); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        QPushButton* confirm = nullptr;
        QPushButton* cancel = nullptr;
        // Guarded, because the end of this pass checks that the alert has been deleted.
        QPointer<AlertSheet> alert = deleteConfirmation(&w.window, &confirm, &cancel);
        QSignalSpy finished(alert.data(), &AlertSheet::finished);
        bool pressedConfirm = false;
        // The pressed button is read while the signal is being delivered, when the alert surely
        // still exists. Passing the alert as context also ties the connection to its lifetime.
        QObject::connect(alert, &AlertSheet::finished, alert, [&] { pressedConfirm = alert->clickedButton() == confirm; });
        alert->open();
        QTest::qWait(10);
        c.act(alert, confirm, cancel);
        // Fatal, because the next line takes the first recorded signal and there must be one.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.first().first().toInt(), c.result);
        EXPECT_EQ(pressedConfirm, c.confirmed);
        EXPECT_FALSE(alert->isOpen());
        QTest::qWait(10);
        // Delivers any deleteLater still pending, so the guarded pointer is checked only after the
        // deletion has had its chance.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alert.isNull());
        EXPECT_EQ(SheetHost::topOverlay(&w.window), nullptr);
    }
}

TEST(AlertSheet, AnAlertOverASheetGoesWithItAndOneWhoseOwnerIsDestroyedSaysNothing)
{
    Window w;
    SheetHost lower(&w.window);
    QPointer<QWidget> content;
    lower.open(QStringLiteral("sheet"), QSize(400, 300), {}, [&] {
        content = new QWidget;
        return content.data();
    });
    ASSERT_TRUE(content);
    // Its owner is the content of the lower sheet, not the window, which is what stacks it above
    // that sheet and binds it to the sheet's life.
    auto* alert = new AlertSheet(content, QStringLiteral("alert"), AlertSheet::Icon::information, QStringLiteral("好了"), {});
    alert->addButton(QStringLiteral("好"), AlertSheet::Role::accept);
    QSignalSpy finished(alert, &AlertSheet::finished);
    alert->open();
    QTest::qWait(10);
    EXPECT_EQ(SheetHost::topOverlay(&w.window), alert->content()->parentWidget()->parentWidget());
    // Only the lower sheet is closed, yet the alert must report finished once and leave no overlay
    // behind.
    lower.close();
    QTest::qWait(10);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(SheetHost::topOverlay(&w.window), nullptr);

    auto* owner = new QWidget(&w.window);
    owner->show();
    auto* orphan = new AlertSheet(owner, QStringLiteral("orphan"), AlertSheet::Icon::warning, QStringLiteral("t"), {});
    orphan->addButton(QStringLiteral("好"), AlertSheet::Role::accept);
    QSignalSpy orphanFinished(orphan, &AlertSheet::finished);
    orphan->open();
    // The owner goes while the alert is open and no button was pressed. The orphan pointer isn't
    // touched after this; only the spy, a separate object, is read to show that no finished signal
    // came.
    delete owner;
    QTest::qWait(10);
    EXPECT_EQ(orphanFinished.count(), 0);
    EXPECT_EQ(SheetHost::topOverlay(&w.window), nullptr);
}
