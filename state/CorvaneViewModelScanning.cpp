/*
 * Scanning entry points with empty bodies: calling them changes nothing, and the diagnosis
 * returned is a default one.
 */
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::scan() { }
void CorvaneViewModel::cancelScan() { }
void CorvaneViewModel::refreshAllMailData() { }
void CorvaneViewModel::prepareFullMailDataRefresh() { }
CorvaneViewModel::EmptyScanDiagnosis CorvaneViewModel::emptyScanFailureMessage(const QString&, std::optional<int>) { return {}; }
