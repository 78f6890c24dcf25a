// Loading the archive library, its snapshot and the connection states of its
// locations. Owned by the archive side; empty until the library load lands.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::loadCachedArchiveLibraryIfNeeded()
{
}

void CorvaneViewModel::refreshArchiveLocationConnectionStates()
{
}

void CorvaneViewModel::loadEmailArchiveIndex(bool)
{
}
