/*
 * Builds the detail body, sets it into the library page and connects the two. Selection and search
 * flow from the page to the body, while a forget request from the body's notice goes out again
 * through the page's own signal. Delete and forget requests each lead to a confirmation. The
 * stores are held by reference in the connections, so they must outlive the page.
 */
#include "ui/library/LibraryReadingPane.h"

#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/LibraryConfirmations.h"
#include "ui/library/LibraryDetailBody.h"

#include <QPointer>

namespace LibraryReadingPane {

ArchivedBodyPreview* attach(ArchiveLibraryView& page, LibraryStore& library, const DestinationsStore& destinations,
                            const PresenceStore& presence)
{
    auto* body = new LibraryDetailBody(library, destinations);
    ArchivedBodyPreview* preview = body->preview();
    page.setBodyView(body);
    QObject::connect(&page, &ArchiveLibraryView::selectedEntryChanged, body, &LibraryDetailBody::setEntry);
    QObject::connect(&page, &ArchiveLibraryView::searchQueryChanged, body, &LibraryDetailBody::setQuery);
    // The notice's button asks as the page does, so one confirmation answers both.
    QObject::connect(body, &LibraryDetailBody::forgetLocationRequested, &page,
                     &ArchiveLibraryView::forgetLocationRequested);
    // Signals report only later changes, so the page's present query and entry are handed over
    // once here. Otherwise a message already selected would not show until the selection changed.
    body->setQuery(page.searchQuery());
    body->setEntry(page.shownEntry());

    QObject::connect(&page, &ArchiveLibraryView::deleteRequested, &page,
                     [&page, &library, &destinations, &presence](const QList<ArchivedEntry>& entries) {
                         if (entries.isEmpty())
                             return;
                         // The selection goes before the copy, so the reload selects another one.
                         const QString id = entries.first().id();
                         // The callback may run after the page has been destroyed. The guarded
                         // pointer is null by then, and the id is a copy because the entries are
                         // only borrowed during the signal.
                         QPointer<ArchiveLibraryView> shown(&page);
                         LibraryConfirmations::confirmDelete(&page, library, destinations, presence, entries.first(),
                                                             [shown, id] {
                                                                 if (shown)
                                                                     shown->clearSelectionIfShown(id);
                                                             });
                     });
    QObject::connect(&page, &ArchiveLibraryView::forgetLocationRequested, &page,
                     [&page, &library](const QString& rootPath, const QString& title) {
                         LibraryConfirmations::confirmForget(&page, library, {rootPath, title});
                     });

    return preview;
}

} // namespace LibraryReadingPane
