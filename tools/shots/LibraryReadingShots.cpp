#include "ShotsKit.h"

#include "ui/shell/MainWindow.h"

void shootLibraryReading(MainWindow& window, Shooter& shots)
{
    (void)window;
    (void)shots;
}
