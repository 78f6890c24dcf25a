#include "ui/shell/TarnwickApp.h"

int main(int argc, char** argv)
{
    return runTarnwickApp(argc, argv);
}
