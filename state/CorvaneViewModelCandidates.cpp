// What the runs store learns of the scanned list.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::feedRunsList(const ScannedListHandOff& handOff)
{
    m_runs->setScannedList(handOff.list);
    m_runs->setAvailability(handOff.availability);
}
