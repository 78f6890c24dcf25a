// What the runs store learns of the scanned list.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::feedRunsList()
{
    m_runs->setScannedList(m_scan->list().scanned());
    m_runs->setAvailability(m_scan->availability().availability());
}
