#pragma once

class ScanRunStore;
class ScanListStore;
class ScanAvailabilityStore;
class ScanPreviewStore;
class ScanStatisticsStore;
class DeletionSafetyStore;

// The stores of the scan side, as each of them reaches the others where one
// hands off to the next (a new list resets what was worked out from the old
// one, a pass's figures go to the statistics and deletion safety). ScanStore
// makes them and hands every one the same set, in one place.
struct ScanParts {
    ScanRunStore* run = nullptr;
    ScanListStore* list = nullptr;
    ScanAvailabilityStore* availability = nullptr;
    ScanPreviewStore* previews = nullptr;
    ScanStatisticsStore* statistics = nullptr;
    DeletionSafetyStore* safety = nullptr;
};
