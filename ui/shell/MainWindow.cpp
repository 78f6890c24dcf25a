#include "ui/shell/MainWindow.h"

#include "ui/mainwindow/AppCommands.h"
#include "ui/mainwindow/ContentView.h"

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
    m_content = new ContentView(std::move(environment), this);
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
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    // The pages and the scan, reachable from the keyboard.
    QMenu* view = menuBar()->addMenu(L("显示"));
    view->setObjectName(QStringLiteral("viewMenu"));
    auto addPage = [this, view](const QString& title, QKeySequence keys, void (ContentView::*move)()) {
        QAction* action = view->addAction(title);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, m_content, move);
    };
    addPage(L("邮件库"), QKeySequence(Qt::CTRL | Qt::Key_1), &ContentView::openArchiveLibrary);
    addPage(L("归档邮件"), QKeySequence(Qt::CTRL | Qt::Key_2), &ContentView::openOrganizeHome);
    addPage(L("已归档概览"), QKeySequence(Qt::CTRL | Qt::Key_3), &ContentView::openArchivedOverview);
    view->addSeparator();
    addPage(L("扫描邮件"), QKeySequence(Qt::CTRL | Qt::Key_R), &ContentView::startScanFromSidebar);
    addPage(L("邮件体积年度分布"), QKeySequence(Qt::CTRL | Qt::Key_Y), &ContentView::showYearlyDistribution);

    QMenu* window = menuBar()->addMenu(L("窗口"));
    window->setObjectName(QStringLiteral("windowMenu"));
    QAction* minimize = window->addAction(L("最小化"));
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, this, &QWidget::showMinimized);
}
