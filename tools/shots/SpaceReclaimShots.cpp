#include "ShotsKit.h"

#include "ui/shell/MainWindow.h"

void shootSpaceReclaim(MainWindow& window, Shooter& shots)
{
    (void)window;
    (void)shots;
}
