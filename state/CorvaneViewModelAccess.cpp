/*
 * Neither full disk access call does anything; opening the settings reports false.
 */
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::refreshFullDiskAccessState() { }
bool CorvaneViewModel::openFullDiskAccessSettings() { return false; }
