#include "platform/Tasks.h"
#include "ui/shell/TarnwickApp.h"

int main(int argc, char** argv)
{
    const int result = runTarnwickApp(argc, argv);
    // A cancelled archive run still removes its half-written copy on the pools.
    return Tasks::settleBeforeExit(result, 30000);
}
