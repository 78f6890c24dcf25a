#pragma once

#include "state/overview/ArchivedOverview.h"

#include <QString>

#include <optional>

class CorvaneViewModel;

// What the overview page and its sheets redraw on: the overview store's
// computation and the presence state, nothing of the scan's progress.
struct OverviewPageFacts {
    int revision = 0;
    bool ready = false;
    bool presenceChecking = false;
    bool presenceUnavailable = false;
    std::optional<QString> failureMessage;
    int presenceKey = 0;
    bool hasGroups = false;
    bool figuresCurrent = false;

    ArchivedOverview::Gates gates() const { return {ready, presenceChecking, presenceUnavailable}; }
    bool operator==(const OverviewPageFacts&) const = default;
};

OverviewPageFacts overviewFacts(const CorvaneViewModel& model);
