/*
 * Walks the window through each main content mode at two sizes, saving one picture per pairing,
 * then returns to the mode that was showing on entry.
 */
#include "ShotsKit.h"

#include "ui/kit/AlertSheet.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>

// 130–139: every page at the window's smallest size and at its default one,
// in the state the earlier scenes left it (mail scanned and archived).
void shootEverySize(MainWindow& window, Shooter& shots)
{
    // An alert still open from an earlier scene could cover the pages, so open ones are rejected
    // first.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (AlertSheet* box : top->findChildren<AlertSheet*>()) {
            if (box->isOpen())
                box->reject();
        }
    }
    ContentView& content = *window.content();
    const MainContentMode before = content.mainContentMode();
    const QSize defaultSize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    struct Size {
        const char* name;
        QSize size;
        int first;
    };
    // Numbering restarts per size: the third page is 132 at minimum and 136 at default. The size
    // name in the file name keeps the two series apart.
    const Size sizes[] = {{"minimum", window.minimumSize(), 130}, {"default", defaultSize, 134}};
    for (const Size& size : sizes) {
        window.resize(size.size);
        int number = size.first;
        for (const MainContentMode page : allMainContentModes) {
            content.setMainContentMode(page);
            settle(250);
            shots.save(QStringLiteral("%1-%2-%3").arg(number++).arg(QLatin1String(size.name), toString(page)),
                       compose(&window));
        }
    }
    // Unlike the mode, the size on entry isn't remembered; the window is left at its default size.
    window.resize(defaultSize);
    content.setMainContentMode(before);
    settle();
}
