#include "ShotsKit.h"

#include "ui/shell/MainWindow.h"

void shootArchivedOverview(MainWindow& window, Shooter& shots)
{
    (void)window;
    (void)shots;
}
