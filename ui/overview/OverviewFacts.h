#pragma once

#include "state/overview/ArchivedOverview.h"

#include <QString>

#include <optional>

class CrossStoreOperations;
class LibraryStore;
class OverviewStore;
class PresenceStore;
class RunsStore;
class ScanStore;
template <typename Facts>
class PageFacts;

// The stores the overview page and its account sheets show.
struct OverviewStores {
    OverviewStore& overview;
    PresenceStore& presence;
    // The copies the sheets locate in the mail client and the account groups they save.
    LibraryStore& library;
    // Whether the figures stand yet: the scan left something to show, the
    // candidates are counted and the deletion safety is worked out.
    const ScanStore& scan;
    const RunsStore& runs;
    const CrossStoreOperations& operations;
    // The mail folder the presence check reads, named when access is missing.
    QString mailRootURL;
};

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

OverviewPageFacts overviewFacts(const OverviewStores& stores);
// Follows every store the facts are worked out from.
void followOverviewStores(PageFacts<OverviewPageFacts>& facts, const OverviewStores& stores);
