/*
 * Holds the one shared command object, created on first use.
 */
#include "ui/mainwindow/AppCommands.h"

AppCommands& AppCommands::instance()
{
    static AppCommands commands;
    return commands;
}
