#include "state/CorvaneViewModel.h"

CorvaneViewModel::DeletionSafety CorvaneViewModel::deletionSafety() { return {}; }
CorvaneViewModel::DeletionSafety CorvaneViewModel::archiveDeletionSafety() { return {}; }
CorvaneViewModel::DeletionSafety CorvaneViewModel::deletionSafetyForYears(const QSet<int>&) { return {}; }
void CorvaneViewModel::refreshIndexedYearCounts() { }
QSet<QString> CorvaneViewModel::localMessageIDs(const QString&, const QString&) { return {}; }
void CorvaneViewModel::refreshAvailabilityCacheAsync(bool) { }
void CorvaneViewModel::refreshAvailabilityCacheIfNeeded() { }
