#include "ui/shell/MainWindow.h"

#include "ui/shell/AssembledPages.h"

#include "ui/mainwindow/AppCommands.h"
#include "ui/mainwindow/ContentView.h"

#include "ui/kit/Icons.h"
#include "ui/kit/SheetHost.h"

#include "platform/Localization.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

MainWindow::MainWindow(CorvaneEnvironment environment, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(L("Brisklet"));
    setWindowIcon(Icons::applicationIcon());
    m_content = new ContentView(std::move(environment), this, assembledPages());
    setCentralWidget(m_content);
    buildMenus();
    resize(defaultWidth, defaultHeight);
}

void MainWindow::buildMenus()
{
    // The backup commands stand where a file menu puts import and export; they
    // only ask, and the window's backup handler answers.
    QMenu* file = menuBar()->addMenu(L("文件"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction* exportConfig = file->addAction(L("导出配置备份…"));
    exportConfig->setObjectName(QStringLiteral("exportConfigAction"));
    connect(exportConfig, &QAction::triggered, &AppCommands::instance(), &AppCommands::exportConfigRequested);
    QAction* importConfig = file->addAction(L("导入配置备份…"));
    importConfig->setObjectName(QStringLiteral("importConfigAction"));
    connect(importConfig, &QAction::triggered, &AppCommands::instance(), &AppCommands::importConfigRequested);
    file->addSeparator();
    QAction* quit = file->addAction(L("退出 Brisklet"));
    quit->setObjectName(QStringLiteral("quitAction"));
    // Spelt out: a desktop without a key scheme of its own would give Quit none.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    // The only keys besides the controls' own: quitting and closing the
    // window, where every desktop has them. Closing is no menu item (the
    // menus keep only the application's commands) and waits while a sheet is
    // open, as the window then only answers the sheet.
    auto* closeWindow = new QAction(L("关闭窗口"), this);
    closeWindow->setObjectName(QStringLiteral("closeWindowAction"));
    closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    connect(closeWindow, &QAction::triggered, this, [this] {
        if (!SheetHost::topOverlay(this))
            close();
    });
    addAction(closeWindow);
}
