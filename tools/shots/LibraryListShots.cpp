#include "ShotsKit.h"

#include "ui/shell/MainWindow.h"

void shootLibraryList(MainWindow& window, Shooter& shots)
{
    (void)window;
    (void)shots;
}
