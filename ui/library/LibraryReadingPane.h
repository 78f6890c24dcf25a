#pragma once

class ArchiveLibraryView;
class ArchivedBodyPreview;
class DestinationsStore;
class LibraryStore;
class PresenceStore;

// Puts the reading side into the library page: the body preview (with its
// attachments), or the notice for a message whose location or files are gone,
// in the detail pane's body slot following the selected message and the
// search, the delete and forget confirmations answering the page's
// requests, and the cloud retrieval behind the open button.
namespace LibraryReadingPane {

ArchivedBodyPreview* attach(ArchiveLibraryView& page, LibraryStore& library, const DestinationsStore& destinations,
                            const PresenceStore& presence);

} // namespace LibraryReadingPane
