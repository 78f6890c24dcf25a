#pragma once

#include <QString>

class ArchivedJoin;
class CrossStoreOperations;
class DestinationsStore;
class LibraryStore;
class OverviewStore;
class PresenceStore;
class RunsStore;
class ScanStore;

namespace Platform {
class Preferences;
}

// The stores of the application state, as the state object hands them to
// the window: each page, sheet and panel is built with the ones it shows, and
// with the operations object for what spans stores. They live as long as
// the state object.
struct StateStores {
    ScanStore& scan;
    PresenceStore& presence;
    DestinationsStore& destinations;
    LibraryStore& library;
    // Which scanned messages the library archives.
    ArchivedJoin& join;
    RunsStore& runs;
    OverviewStore& overview;
    CrossStoreOperations& operations;
    // The preferences the state was given; views keep their own settings there too.
    Platform::Preferences& preferences;
    // The user's home and the mail folder in it the state reads.
    QString homeDirectory;
    QString mailRootURL;
};
