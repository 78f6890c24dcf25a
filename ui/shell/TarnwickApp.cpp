#include "ui/shell/TarnwickApp.h"

#include "ui/shell/CorvaneAppDelegate.h"
#include "ui/shell/CorvaneURLHandler.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"

#include "ui/mainwindow/Style.h"

#include "records/CorvaneLogs.h"

#include "platform/Tasks.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>


void resetDiagnosticLogsAtLaunch()
{
    // The performance log's reset is queued with its writes, so this first
    // mark lands in the emptied file; the start-up reset creates the file
    // that every later start-up mark appends to.
    MailPerformanceLog::reset();
    ArchiveLibraryStartupLog::reset();
    ArchiveLibraryStartupLog::mark(QStringLiteral("applicationWillFinishLaunching reset logs"));
}

namespace {

QStringList schemeLinks(const QStringList& arguments)
{
    QStringList links;
    const QString prefix = QLatin1String(CorvaneURLHandler::scheme) + QLatin1Char(':');
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(prefix))
            links << arguments[i];
    }
    return links;
}

} // namespace

int runTarnwickApp(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brisklet"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));

    int result = 0;
    {
        const QStringList links = schemeLinks(QApplication::arguments());
        SingleInstance instance;
        if (!instance.start(links))
            return 0;

        CorvaneAppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        Style::install(application);

        MainWindow window;
        QObject::connect(&instance, &SingleInstance::requestReceived, &delegate, &CorvaneAppDelegate::handleRequest);
        window.show();
        delegate.applicationDidFinishLaunching(&window);
        for (const QString& link : links)
            QTimer::singleShot(0, &delegate, [&delegate, link] { delegate.handleURL(link); });
        result = QApplication::exec();
    }
    // A cancelled archive run still removes its half-written copy on the pools.
    return Tasks::settleBeforeExit(result, 30000);
}
