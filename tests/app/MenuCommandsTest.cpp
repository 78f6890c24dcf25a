/*
 * Drives the menu bar of a real MainWindow and checks the file menu's first titles, the requests
 * its actions send through AppCommands, and which actions have keys. Each test builds its own
 * window over an empty temporary home. AppCommands is a shared instance that outlives those
 * windows, so the first test listens on it directly and cuts only its own window's content off
 * from it.
 */
#include "ui/mainwindow/AppCommands.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuPolicy.h"

#include "support/ScopedAppSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(MenuCommands, BackupCommandsStandInTheFileMenuAndAskOncePerPress)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    MainWindow window(environment);
    auto* file = window.menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"));
    ASSERT_NE(file, nullptr);
    QStringList titles;
    for (const QAction* action : file->actions())
        titles << (action->isSeparator() ? QStringLiteral("sep") : action->text());
    EXPECT_EQ(titles.mid(0, 2), (QStringList {QStringLiteral("导出配置备份…"), QStringLiteral("导入配置备份…")}));

    // The spies are connected to AppCommands itself, so cutting off the central widget below
    // leaves them listening.
    QSignalSpy exports(&AppCommands::instance(), &AppCommands::exportConfigRequested);
    QSignalSpy imports(&AppCommands::instance(), &AppCommands::importConfigRequested);
    // The content answers with a file panel; disconnect it so the test sees only the asking.
    QObject::disconnect(&AppCommands::instance(), nullptr, window.centralWidget(), nullptr);
    window.findChild<QAction*>(QStringLiteral("exportConfigAction"))->trigger();
    window.findChild<QAction*>(QStringLiteral("exportConfigAction"))->trigger();
    window.findChild<QAction*>(QStringLiteral("importConfigAction"))->trigger();
    EXPECT_EQ(exports.size(), 2);
    EXPECT_EQ(imports.size(), 1);
    EXPECT_TRUE(window.findChild<QAction*>(QStringLiteral("exportConfigAction"))->shortcut().isEmpty());
}

} // namespace

namespace {

TEST(MenuCommands, OnlyTheFileMenuAndOnlyQuitAndCloseWindowHaveKeys)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    MainWindow window(environment);
    MenuPolicy::enforce(window.menuBar());
    QStringList menus;
    for (const QAction* action : window.menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, QStringList {QStringLiteral("文件")});

    // Collects every action in the window that has a key, not just those in the menu, as name=key.
    // Sorting makes the result independent of the order of creation, and one more key anywhere
    // changes the joined string.
    QStringList keys;
    for (const QAction* action : window.findChildren<QAction*>()) {
        if (!action->shortcut().isEmpty())
            keys << action->objectName() + QLatin1Char('=') + action->shortcut().toString(QKeySequence::PortableText);
    }
    keys.sort();
    EXPECT_EQ(keys.join(QLatin1Char(' ')).toStdString(), "closeWindowAction=Ctrl+W quitAction=Ctrl+Q");
}

TEST(MenuCommands, CloseWindowClosesTheWindowButNotWhileASheetIsOpen)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    MainWindow window(environment);
    window.show();
    window.activateWindow();
    // Shortcuts work in the active window, so being exposed would not be enough for the key
    // presses below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.content()->showYearlyDistribution();
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(window.isVisible());
    window.content()->setShowingYearlyDistribution(false);
    // Lets the event loop run, so that what closing the sheet left pending is done before the
    // second Ctrl+W.
    QTest::qWait(10);
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
