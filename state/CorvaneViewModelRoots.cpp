// Archive roots: remembered roots and discovery.
#include "state/CorvaneViewModel.h"

#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

// Hands RememberedRoots this object's own preferences to work on.
void CorvaneViewModel::rememberLocation(const QString& rootPath)
{
    RememberedRoots::rememberLocation(rootPath, &preferences());
}

// Works from the given home folder and touches no member.
QStringList CorvaneViewModel::discoverArchiveRoots(const QString& home)
{
    return ArchiveRoots::discoverArchiveRoots(home);
}
