#include "state/CorvaneViewModel.h"

void CorvaneViewModel::refreshPreviewIfNeeded(const std::optional<QString>&) { }
