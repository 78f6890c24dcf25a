// What the runs store learns of the scanned list.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::feedRunsList()
{
    m_runs->setScannedList(m_scan->messages(), m_scan->positionsByID(), m_scan->messagesToken());
    m_runs->setAvailability(m_scan->locallyAvailableIDs(), m_scan->messageYears(), m_scan->availabilityToken());
}
