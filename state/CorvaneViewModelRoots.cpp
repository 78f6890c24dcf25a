// Archive roots: remembered and forgotten roots. Owned by the archive side;
// empty until root discovery lands.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::rememberLocation(const QString&)
{
}
