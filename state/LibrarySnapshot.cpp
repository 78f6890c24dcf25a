#include "state/LibrarySnapshot.h"

#include "state/SharedSnapshot.h"

#include <atomic>

std::optional<ArchivedEntry> LibrarySnapshot::entryForBaseID(const QString& baseID) const
{
    const auto at = entryByBaseID.constFind(baseID);
    if (at == entryByBaseID.cend() || *at < 0 || *at >= entries.size())
        return std::nullopt;
    return entries.at(*at);
}

namespace LibrarySnapshots {

SharedLibrary make(LibrarySnapshot contents)
{
    static std::atomic<quint64> lastVersion {0};
    contents.version = ++lastVersion;
    return SharedSnapshots::share(std::move(contents));
}

SharedLibrary empty(const QString& presenceSignature)
{
    return std::make_shared<const LibrarySnapshot>(LibrarySnapshot {{}, {}, {}, presenceSignature, 0});
}

} // namespace LibrarySnapshots
