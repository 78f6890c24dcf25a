#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

#include <optional>

// Whether each listed archive location is reachable right now. A drive can be
// unplugged and a cloud folder go unsynced at any moment; the library shows
// that without a full reload.
namespace ArchiveConnection {

// The locations with each connection state tested again; a location whose
// state flipped gets its kind recomputed, the others stay as they are. None
// when no state changed.
std::optional<QList<ArchiveLocation>> refreshedLocations(const QList<ArchiveLocation>& locations);

// The first location with exactly this root path (no canonicalisation).
std::optional<ArchiveLocation> location(const QList<ArchiveLocation>& locations, const QString& rootPath);

// The folder exists and has loaded entries, yet not one of their copies (nor
// a cloud placeholder of one) is present.
bool archiveLocationContentMissing(const QString& rootPath, const QList<ArchivedEntry>& entries);

} // namespace ArchiveConnection
