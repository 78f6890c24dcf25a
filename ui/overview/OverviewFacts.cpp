/*
 * Condenses the state of several stores into one snapshot that can be compared by value, and
 * subscribes a fact holder to the stores behind it. The first function only reads and can be
 * called at any time; the second registers the holder, so that later changes reach it.
 */
#include "ui/overview/OverviewFacts.h"

#include "state/CrossStoreOperations.h"
#include "state/overview/OverviewStore.h"
#include "state/presence/PresenceStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/DeletionSafetyStore.h"
#include "state/scan/ScanStore.h"
#include "ui/kit/PageFacts.h"

OverviewPageFacts overviewFacts(const OverviewStores& stores)
{
    OverviewPageFacts facts;
    const OverviewStore& store = stores.overview;
    const PresenceStore& presence = stores.presence;
    facts.revision = store.revision();
    facts.ready = stores.operations.hasScanDisplayData() && stores.runs.archiveCandidateCountReady()
        && stores.scan.safety().deleteSafetyStatsReady();
    facts.presenceChecking = presence.checking();
    // An empty status map counts as unavailable only while no check runs, so checking and
    // unavailable are never both true.
    facts.presenceUnavailable = !presence.checking() && presence.statusesByEntryID().isEmpty();
    facts.failureMessage = presence.failureMessage();
    facts.presenceKey = presence.inputRevision();
    facts.hasGroups = !store.groups().isEmpty();
    facts.figuresCurrent = store.figuresCurrent();
    return facts;
}

void followOverviewStores(PageFacts<OverviewPageFacts>& facts, const OverviewStores& stores)
{
    facts.follow(&stores.overview);
    facts.follow(&stores.presence);
    for (const QObject* store : stores.scan.stores())
        facts.follow(store);
    facts.follow(&stores.runs);
}
