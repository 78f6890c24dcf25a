#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the archive destination is described to the user: reachable or not,
// which cloud service owns it, which file system its drive uses, whether it
// sits in a cloud service's shortcut folder, and whether it is on this
// machine's own disk (archiving there frees no space). Every answer asks the
// file system anew (through Platform::volumes()); nothing is cached. A hung
// mount makes them wait: the window reads the destinations store's published
// status, which these make off its thread.
namespace ArchiveDestination {

// Everything the window says about the destination, found with one look at
// the folder.
struct Status {
    bool connected = true;
    std::optional<QString> cloudName;
    std::optional<QString> filesystemName;
    bool inSymlinkContainer = false;
    bool onInternalDisk = false;
    // Inside the mail store being read: never written into.
    bool insideMailStore = false;

    bool operator==(const Status&) const = default;
};

// Asks the file system; may wait as long as the destination's mount does.
// `mailRoot` is the mail store being read (the home's "Library/Mail").
Status status(const std::optional<QString>& destination, const QString& mailRoot);
// What is known without asking the file system: the cloud service the path
// names; the destination counts as connected until it has been looked at.
Status uncheckedStatus(const std::optional<QString>& destination);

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

// The folder is the mail store at `mailRoot` or lies inside it, however its
// path reaches it (a link, "..", another spelling of the same folder).
// Asks the file system.
bool insideMailStore(const QString& folder, const QString& mailRoot);
// Why such a folder is refused as the archive location, naming the store.
QString insideMailStoreText(const QString& mailRoot);
// Why a copy in such a folder (archived there by an earlier version) is not
// deleted from it, naming the store.
QString insideMailStoreDeleteText(const QString& mailRoot);

} // namespace ArchiveDestination
