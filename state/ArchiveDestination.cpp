/*
 * Describes one archive destination by combining what its path text says with what the file system
 * and its volume report. The full status starts from the answer that needs no lookup, then tests
 * the connection, and asks for volume details only when the destination is reachable. The
 * single-question functions repeat the connection test themselves, while the two file-local
 * helpers leave it to their caller.
 */
#include "state/ArchiveDestination.h"

#include "platform/Localization.h"
#include "platform/PathContainment.h"
#include "platform/Volumes.h"
#include "state/ArchiveRoots.h"

#include <QDir>
#include <QFileInfo>

namespace ArchiveDestination {

QStringList rememberedManualDestinations(const QStringList& knownRoots)
{
    QStringList result;
    for (const QString& root : knownRoots) {
        // These are substring tests on the path, done first so that a root they exclude is never
        // passed to the existence check.
        if (root.contains(QStringLiteral("Mobile Documents")) || root.contains(QStringLiteral("Library/CloudStorage"))
            || ArchiveRoots::isOnVolume(root))
            continue;
        if (Platform::volumes().pathExists(root))
            result << root;
    }
    return result;
}

bool destinationConnected(const std::optional<QString>& destination)
{
    return !destination || Platform::volumes().pathExists(*destination);
}

std::optional<QString> destinationCloudName(const std::optional<QString>& destination)
{
    if (!destination)
        return std::nullopt;
    return ArchiveRoots::cloudProviderName(*destination);
}

// Compares in lower case, so "MSDOS" and "vfat" both give "FAT32"; an unlisted "ntfs" falls
// through to "NTFS".
QString fileSystemLabel(const QString& typeName)
{
    const QString lower = typeName.toLower();
    if (lower == u"msdos" || lower == u"vfat" || lower == u"fat32")
        return QStringLiteral("FAT32");
    if (lower == u"exfat")
        return QStringLiteral("exFAT");
    if (lower == u"apfs")
        return QStringLiteral("APFS");
    if (lower == u"hfs" || lower == u"hfsplus")
        return L("Mac OS 扩展");
    return typeName.toUpper();
}

namespace {

std::optional<QString> connectedFilesystemName(const QString& destination)
{
    const std::optional<QString> type = Platform::volumes().fileSystemType(destination);
    if (!type)
        return std::nullopt;
    return fileSystemLabel(*type);
}

bool connectedOnInternalDisk(const QString& destination)
{
    const std::optional<Platform::VolumeFlags> flags = Platform::volumes().volumeFlags(destination);
    // Without volume flags, only the path is left to judge by.
    if (!flags)
        return !ArchiveRoots::isOnVolume(destination);
    // Either flag overrules the internal one: ejectable and internal together give false. Flags
    // that are unknown count as not removable and not ejectable.
    if (flags->removable.value_or(false) || flags->ejectable.value_or(false))
        return false;
    // An unknown internal flag counts as internal, so a volume with all three flags unset gives
    // true.
    return flags->internal.value_or(true);
}

} // namespace

std::optional<QString> destinationFilesystemName(const std::optional<QString>& destination)
{
    if (!destination || !destinationConnected(destination))
        return std::nullopt;
    return connectedFilesystemName(*destination);
}

bool destinationInSymlinkContainer(const std::optional<QString>& destination)
{
    if (!destination)
        return false;
    // Qt returns an empty canonical path when the item does not exist, so an unplugged destination
    // is judged by its path as written.
    const QString resolved = QFileInfo(*destination).canonicalFilePath();
    const QString path = resolved.isEmpty() ? *destination : resolved;
    return path.contains(QStringLiteral("/.symlinks/"));
}

bool destinationOnInternalDisk(const std::optional<QString>& destination)
{
    return destination && destinationConnected(destination) && connectedOnInternalDisk(*destination);
}

Status uncheckedStatus(const std::optional<QString>& destination)
{
    Status status;
    status.cloudName = destinationCloudName(destination);
    return status;
}

bool insideMailStore(const QString& folder, const QString& mailRoot)
{
    // An empty mail root means there is no store to compare with, and the answer is false for
    // every folder.
    return !mailRoot.isEmpty() && Platform::pathWithin(folder, mailRoot);
}

QString insideMailStoreText(const QString& mailRoot)
{
    return L("这个文件夹属于 Mail 的数据目录“%@”。App 只读取这个目录，从不往里面写入：归档放在这里会混进 Mail "
             "自己的文件。请另选一个不在其中的文件夹。",
             QDir::toNativeSeparators(QDir::cleanPath(mailRoot)));
}

QString insideMailStoreDeleteText(const QString& mailRoot)
{
    return L("这个归档位置属于 Mail 的数据目录“%@”。App 只读取这个目录，从不往里面写入，也不在里面删除文件：请在"
             "文件管理器里把这个文件夹移出 Mail 的数据目录。",
             QDir::toNativeSeparators(QDir::cleanPath(mailRoot)));
}

Status status(const std::optional<QString>& destination, const QString& mailRoot)
{
    Status status = uncheckedStatus(destination);
    if (!destination)
        return status;
    // Set before the connection is known, so it is filled in for an unreachable destination too.
    status.insideMailStore = insideMailStore(*destination, mailRoot);
    status.connected = destinationConnected(destination);
    status.inSymlinkContainer = destinationInSymlinkContainer(destination);
    // The helpers are called directly because the connection was just tested; the public versions
    // would ask again. When unreachable, the file system name stays empty and the internal disk
    // flag false.
    if (status.connected) {
        status.filesystemName = connectedFilesystemName(*destination);
        status.onInternalDisk = connectedOnInternalDisk(*destination);
    }
    return status;
}

} // namespace ArchiveDestination
