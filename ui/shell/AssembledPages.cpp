/*
 * Fills a registry with three pages, each under its content mode and with a layout and a factory.
 * No page is built here: a factory runs when it is called with the window, takes the stores from
 * that window and returns a page parented to it. Requests of a page are connected inside its
 * factory, so the pages need not know the window's methods.
 */
#include "ui/shell/AssembledPages.h"

#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/LibraryReadingPane.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/ScanResultsView.h"

PageRegistry assembledPages()
{
    PageRegistry pages;
    PageRegistry::Entry library;
    library.layout = PageRegistry::Layout::besideSidebar;
    library.make = [](ContentView& window) {
        const StateStores& stores = window.stores();
        auto* page = new ArchiveLibraryView(stores.library, stores.destinations, stores.operations, stores.preferences,
                                            &window);
        QObject::connect(page, &ArchiveLibraryView::openOrganizeRequested, &window, &ContentView::openOrganizeHome);
        // The reading pane is added from outside once the page exists; it gets the presence store,
        // which the page itself is not given.
        LibraryReadingPane::attach(*page, stores.library, stores.destinations, stores.presence);
        return page;
    };
    pages.add(MainContentMode::archiveLibrary, library);

    PageRegistry::Entry overview;
    overview.layout = PageRegistry::Layout::besideSidebar;
    overview.make = [](ContentView& window) {
        const StateStores& stores = window.stores();
        return new ArchivedOverviewView(OverviewStores {stores.overview, stores.presence, stores.library, stores.scan,
                                                        stores.runs, stores.operations, stores.mailRootURL},
                                        &window);
    };
    pages.add(MainContentMode::archivedOverview, overview);

    // The scan results with the selected message's detail, the window's
    // sidebar in front as the first of three columns.
    PageRegistry::Entry scanResults;
    scanResults.layout = PageRegistry::Layout::ownColumns;
    scanResults.make = [](ContentView& window) {
        const StateStores& stores = window.stores();
        // The context is passed as a function, not as a text, so each call reads the accounts and
        // range as they are then. It holds the window by reference, which works because the page
        // is the window's child.
        auto* page = new ScanResultsView(
            {stores.scan, stores.join, stores.library, stores.destinations, stores.operations},
            [&window] { return window.accountSummary() + QStringLiteral(" · ") + window.rangeSummary(); }, &window);
        QObject::connect(page, &ScanResultsView::startScanRequested, &window, &ContentView::startScanFromSidebar);
        // The mail root is read when the signal arrives, not when the page is made.
        QObject::connect(page, &ScanResultsView::openPrivacySettingsRequested, &window,
                         [&window] { StateBridge::openPrivacySettings(window.stores().mailRootURL, &window); });
        QObject::connect(page, &ScanResultsView::revealAppRequested, &window,
                         [page] { StateBridge::revealAppInFinder(page); });
        return page;
    };
    // The limits for the sidebar stand apart from columnWidths, whose two values are for the
    // page's own columns, the list and the detail.
    scanResults.sidebarMinWidth = 260;
    scanResults.sidebarMaxWidth = 380;
    scanResults.columnWidths = {320, 480};
    pages.add(MainContentMode::scanResults, scanResults);
    return pages;
}
