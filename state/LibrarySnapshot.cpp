/*
 * Looks entries up in a library snapshot and wraps finished snapshots as shared read-only
 * pointers, which make() numbers from 1 upwards while empty() keeps version 0.
 */
#include "state/LibrarySnapshot.h"

#include "platform/Tasks.h"

#include <atomic>

namespace {

void freeOnPool(const LibrarySnapshot* snapshot)
{
    Tasks::start(Tasks::utilityPool(), [snapshot]() { delete snapshot; });
}

} // namespace

std::optional<ArchivedEntry> LibrarySnapshot::entryForBaseID(const QString& baseID) const
{
    const auto at = entryByBaseID.constFind(baseID);
    // The index and the list are separate fields, so a position outside the list counts as no
    // entry.
    if (at == entryByBaseID.cend() || *at < 0 || *at >= entries.size())
        return std::nullopt;
    return entries.at(*at);
}

namespace LibrarySnapshots {

SharedLibrary make(LibrarySnapshot contents)
{
    static std::atomic<quint64> lastVersion {0};
    contents.version = ++lastVersion;
    return SharedLibrary(new LibrarySnapshot(std::move(contents)), freeOnPool);
}

SharedLibrary empty(const QString& presenceSignature)
{
    return std::make_shared<const LibrarySnapshot>(LibrarySnapshot {{}, {}, {}, presenceSignature, 0, 0});
}

} // namespace LibrarySnapshots
