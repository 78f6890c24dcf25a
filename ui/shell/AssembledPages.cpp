#include "ui/shell/AssembledPages.h"

#include "ui/library/ArchiveLibraryView.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/SpaceReclaimPanel.h"

PageRegistry assembledPages()
{
    PageRegistry pages;
    PageRegistry::Entry library;
    library.layout = PageRegistry::Layout::besideSidebar;
    library.make = [](ContentView& window) {
        auto* page = new ArchiveLibraryView(window.viewModel(), &window);
        QObject::connect(page, &ArchiveLibraryView::openOrganizeRequested, &window, &ContentView::openOrganizeHome);
        return page;
    };
    pages.add(MainContentMode::archiveLibrary, library);

    PageRegistry::Entry overview;
    overview.layout = PageRegistry::Layout::besideSidebar;
    overview.make = [](ContentView& window) { return new ArchivedOverviewView(window.viewModel(), &window); };
    pages.add(MainContentMode::archivedOverview, overview);

    pages.setOrganizeSpacePanel([](CorvaneViewModel& model, PageRegistry::BackupMessageIDs backup, QWidget* parent) {
        return new SpaceReclaimPanel(model, std::move(backup), parent);
    });
    return pages;
}
