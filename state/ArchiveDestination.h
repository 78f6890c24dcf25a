#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the archive destination is described to the user: reachable or not,
// which cloud service owns it, which file system its drive uses, whether it
// sits in a cloud service's shortcut folder, and whether it is on this
// machine's own disk (archiving there frees no space). Every answer asks the
// file system anew; nothing is cached.
namespace ArchiveDestination {

// Known roots that are plain existing folders: no cloud container, no volume.
QStringList rememberedManualDestinations(const QStringList& knownRoots);

// True without a destination; else whether an item exists there.
bool destinationConnected(const std::optional<QString>& destination);
std::optional<QString> destinationCloudName(const std::optional<QString>& destination);
// "FAT32", "exFAT", "APFS", "Mac OS 扩展", or the type name upper-cased.
std::optional<QString> destinationFilesystemName(const std::optional<QString>& destination);
QString fileSystemLabel(const QString& typeName);
// The path with links resolved runs through a "/.symlinks/" folder.
bool destinationInSymlinkContainer(const std::optional<QString>& destination);
bool destinationOnInternalDisk(const std::optional<QString>& destination);

} // namespace ArchiveDestination
