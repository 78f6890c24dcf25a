/*
 * Runs the GUI: the application object is built before the window and, on return, destroyed after
 * it.
 */
#include "shell/TarnwickApp.h"

#include "shell/MainWindow.h"

#include <QApplication>

int runTarnwickApp(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    MainWindow window;
    window.show();
    return QApplication::exec();
}
