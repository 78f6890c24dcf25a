#include "state/CorvaneViewModel.h"

void CorvaneViewModel::loadCachedScanIfNeeded(bool) { }
