#include "ui/shell/MainWindow.h"

#include "ui/mainwindow/AppCommands.h"

#include "platform/Localization.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(L("Brisklet"));
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("contentPlaceholder"));
    placeholder->setMinimumSize(minimumContentWidth, minimumContentHeight);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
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
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu* window = menuBar()->addMenu(L("窗口"));
    window->setObjectName(QStringLiteral("windowMenu"));
    QAction* minimize = window->addAction(L("最小化"));
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, this, &QWidget::showMinimized);
}
