#pragma once

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/CrossStoreOperations.h"
#include "state/StateStores.h"
#include "state/StateTestSupport.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryStore.h"
#include "state/overview/OverviewStore.h"
#include "state/presence/PresenceStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanStore.h"
#include "support/ScopedAppSupport.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <functional>

namespace PageTests {

// The stores a page, sheet or panel is built with, each made on its own over
// a home, application folder, preferences and clock of the test's own,
// without the state object's wiring: no store hears of another's changes.
// A test seeds the stores the page shows, so what it checks is the page over
// those values, not the state's hand-offs (the state's own tests check
// those). The home holds no mail store unless the test builds one there.
struct PageStores {
    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    QDateTime clock = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    std::function<QDateTime()> now = [this] { return clock; };
    QString mailRoot = home.path() + QStringLiteral("/Library/Mail");

    PresenceStore presence {mailRoot};
    DestinationsStore destinations {{home.path(), &preferences, 0}};
    ScanStore scan {{mailRoot, now, &preferences}};
    // Outlives the library store, whose jobs report to it.
    ArchivedJoin join;
    LibraryStore library {{home.path(), mailRoot, &preferences, now, &join}};
    RunsStore runs;
    OverviewStore overview;
    CrossStoreOperations operations {{scan, destinations, library, join, runs, mailRoot}, now};

    StateStores stores()
    {
        return {scan,     presence,   destinations, library,     join,    runs,
                overview, operations, preferences,  home.path(), mailRoot};
    }

    int runningJobCount() const
    {
        return presence.runningJobCount() + destinations.runningJobCount() + scan.runningJobCount()
            + library.runningJobCount() + runs.runningJobCount() + overview.runningJobCount()
            + operations.runningJobCount();
    }

    // Runs the event loop until every store's jobs are done.
    bool settle() const { return StateTests::settleStore(*this); }

    // Work a store left on the pools (a scan, a folder made, a cache
    // written) would outlive the home and the application folder it writes
    // into; the stores drop whatever it still delivers.
    ~PageStores()
    {
        Tasks::userPool().waitForDone();
        Tasks::utilityPool().waitForDone();
    }
};

} // namespace PageTests
