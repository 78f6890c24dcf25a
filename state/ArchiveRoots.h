#pragma once

#include "records/CorvaneModels.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Archive locations are known by the path of their root folder. These are the
// path and naming rules the library rests on: the canonical form of a root,
// the ordered root list of a library load, whether a root is reachable, the
// kind and name of a location, the cloud service a path belongs to, and the
// discovery of archive roots on this machine. No state of their own; safe on
// any thread (they read the file system and the platform's volume source).
namespace ArchiveRoots {

// The standardized, percent-decoded path without one trailing "/" ("/" stays).
QString canonicalPath(const QString& path);
// FNV-1a 64 with the shortened start value, lowercase hex: names per-root files.
QString stableHash(const QString& text);

// The load's root list: each canonical root once, in the order first met.
class RootList {
public:
    void add(const QString& path);
    const QStringList& roots() const { return m_roots; }
    bool contains(const QString& canonical) const { return m_seen.contains(canonical); }
    void remove(const QSet<QString>& canonicalRoots);

private:
    QStringList m_roots;
    QSet<QString> m_seen;
};

// True when the path lies on a removable volume's folder (below "/Volumes" on
// macOS, the media folders on Linux), the volume folder itself included.
bool isOnVolume(const QString& path);
// Whether the volume folder of such a path exists; false for any other path.
bool volumeMounted(const QString& path);
// A root on a volume is reachable while its volume is mounted (even when the
// root folder itself is gone); any other root while an item exists there.
bool isRootConnected(const QString& rootPath);

// The cloud service whose folder the path lies in, or none.
std::optional<QString> cloudProviderName(const QString& path);
// The brand of a provider folder under "/Library/CloudStorage/", or none.
std::optional<QString> cloudStorageFolderProviderName(const QString& path);

// "U 盘 · <volume>", "<service> · <folder>", or the folder's name.
QString locationDisplayName(const QString& rootPath);
// Cloud by path; else from the volume's flags while connected; else by path.
ArchiveLocation::Kind locationKind(const QString& rootPath, bool connected);

// The folder holds "archive-index.json" directly inside it.
bool hasIndex(const QString& folder);

// Folders holding "archive-index.json": each spot (the iCloud Drive folder of
// `home`, the cloud-storage providers and the removable volumes, each once)
// and its first-level, not hidden sub-folders. Paths as found, not canonical.
QStringList discoverArchiveRoots(const QString& home);

// Neither the file nor its cloud placeholder ("." + name + ".icloud") exists.
bool isArchiveFileGone(const QString& path);
// An index with records whose every copy is gone; false for no records.
bool allArchivedEmlGone(const EmailArchiveIndex& index, const QString& rootPath);
bool allArchivedEmlGone(const QList<ArchivedEntry>& entries, const QString& rootPath);

} // namespace ArchiveRoots
