#include "ui/overview/OverviewFacts.h"

#include "state/CorvaneViewModel.h"

OverviewPageFacts overviewFacts(const CorvaneViewModel& model)
{
    OverviewPageFacts facts;
    const OverviewStore& store = model.overviewStore();
    facts.revision = store.revision();
    facts.ready
        = model.hasScanDisplayData() && model.archiveCandidateCountReady() && model.deleteSafetyStatsReady();
    facts.presenceChecking = model.archivedOriginalPresenceChecking();
    facts.presenceUnavailable
        = !model.archivedOriginalPresenceChecking() && model.archivedOriginalPresenceByEntryID().isEmpty();
    facts.failureMessage = model.archivedOriginalPresenceFailureMessage();
    facts.presenceKey = model.archivedOriginalPresenceRefreshKey();
    facts.hasGroups = !store.groups().isEmpty();
    facts.figuresCurrent = store.figuresCurrent();
    return facts;
}
