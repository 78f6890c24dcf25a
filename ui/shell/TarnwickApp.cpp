#include "ui/shell/TarnwickApp.h"

#include "ui/shell/MainWindow.h"

#include "records/CorvaneLogs.h"

#include <QApplication>

void resetDiagnosticLogsAtLaunch()
{
    // The performance log's reset is queued with its writes, so this first
    // mark lands in the emptied file; the start-up reset creates the file
    // that every later start-up mark appends to.
    MailPerformanceLog::reset();
    ArchiveLibraryStartupLog::reset();
    ArchiveLibraryStartupLog::mark(QStringLiteral("applicationWillFinishLaunching reset logs"));
}

int runTarnwickApp(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    resetDiagnosticLogsAtLaunch();

    MainWindow window;
    window.show();
    return QApplication::exec();
}
