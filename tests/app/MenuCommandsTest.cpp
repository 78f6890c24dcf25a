#include "ui/mainwindow/AppCommands.h"
#include "ui/shell/MainWindow.h"

#include "support/ScopedAppSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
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
