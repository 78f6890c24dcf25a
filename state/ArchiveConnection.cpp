/*
 * Compares archive locations already in memory with what the drives report now. Lists passed in
 * are left unchanged: a refresh builds a new list or returns none. Entries and locations are
 * matched by the exact text of their root path.
 */
#include "state/ArchiveConnection.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/DriveClock.h"
#include "state/ArchiveRoots.h"

#include <QFileInfo>

namespace ArchiveConnection {

std::optional<QList<ArchiveLocation>> refreshedLocations(const QList<ArchiveLocation>& locations)
{
    bool changed = false;
    QList<ArchiveLocation> result;
    result.reserve(locations.size());
    for (const ArchiveLocation& location : locations) {
        const bool connected = ArchiveRoots::isRootConnected(location.rootPath);
        if (connected == location.isConnected) {
            result << location;
            continue;
        }
        ArchiveLocation flipped = location;
        // Kind and connection flag change together, since the kind is worked out from the new
        // state.
        flipped.kind = ArchiveRoots::locationKind(location.rootPath, connected);
        flipped.isConnected = connected;
        result << flipped;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return result;
}

std::optional<ArchiveLocation> location(const QList<ArchiveLocation>& locations, const QString& rootPath)
{
    for (const ArchiveLocation& location : locations) {
        if (location.rootPath == rootPath)
            return location;
    }
    return std::nullopt;
}

bool archiveLocationContentMissing(const QString& rootPath, const QList<ArchivedEntry>& entries)
{
    // An absent root counts as disconnected, not as missing content. The guard lives only as long
    // as this if statement, so it does not cover the loop below.
    if (const Platform::AskingTheDrive asking(rootPath, Platform::PathQuestion::existence);
        !QFileInfo::exists(rootPath))
        return false;
    bool any = false;
    for (const ArchivedEntry& entry : entries) {
        if (entry.locationRootPath != rootPath)
            continue;
        any = true;
        const std::optional<QString> path = MailEmailArchiver::containedPath(rootPath, entry.record.emlRelativePath);
        // One copy not reported gone settles the answer. An entry without a contained path cannot
        // count as present.
        if (path && !ArchiveRoots::isArchiveFileGone(*path))
            return false;
    }
    // Stays false when no entry belongs to this root, so an empty location is not reported as
    // missing content.
    return any;
}

} // namespace ArchiveConnection
