// What the runs store learns of the scanned list.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::feedRunsList()
{
    m_runs->setScannedList(m_scan->list().messages(), m_scan->list().positionsByID(), m_scan->list().messagesToken());
    m_runs->setAvailability(m_scan->availability().locallyAvailableIDs(), m_scan->availability().messageYears(),
                            m_scan->availability().availabilityToken());
}
