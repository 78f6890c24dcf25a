#include "ShotsKit.h"

#include "ui/shell/MainWindow.h"

void shootScanResults(MainWindow& window, Shooter& shots)
{
    (void)window;
    (void)shots;
}
