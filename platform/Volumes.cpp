#include "platform/Volumes.h"

#include "platform/PathQuestions.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <mutex>
#include <sys/statvfs.h>

namespace Platform {
namespace {

std::mutex& sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<VolumeSource>& installedSource()
{
    static std::unique_ptr<VolumeSource> source;
    return source;
}

// The block device's own folder in sysfs, for "/dev/sdb1" the partition's.
QString sysfsBlockFolder(const QByteArray& device)
{
    if (!device.startsWith("/dev/"))
        return {};
    const QString name = QFile::decodeName(device.mid(5));
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    return QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
}

bool sysfsFlag(const QString& folder, const char* file)
{
    QFile flag(folder + u'/' + QLatin1String(file));
    if (!flag.open(QIODevice::ReadOnly))
        return false;
    return flag.readAll().trimmed() == "1";
}

class SystemVolumes final : public VolumeSource {
public:
    QStringList volumeParents() const override
    {
#ifdef Q_OS_MACOS
        return {QStringLiteral("/Volumes")};
#else
        const QString user = loginName();
        QStringList parents;
        if (!user.isEmpty())
            parents << QStringLiteral("/run/media/") + user << QStringLiteral("/media/") + user;
        parents << QStringLiteral("/media");
        return parents;
#endif
    }

    QList<MountedVolume> mountedVolumes() const override
    {
        QList<MountedVolume> result;
        for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
            if (!storage.isValid() || !storage.isReady())
                continue;
            const QString root = storage.rootPath();
            if (!volumeFolder(root) || *volumeFolder(root) != root)
                continue; // only what is mounted as a volume folder is offered as a drive
            if (QFileInfo(root).fileName().startsWith(u'.'))
                continue;
            MountedVolume volume;
            volume.path = root;
            volume.name = storage.name().isEmpty() ? QFileInfo(root).fileName() : storage.name();
            const std::optional<VolumeFlags> flags = volumeFlags(root);
            volume.internal = flags && flags->internal.value_or(false);
            volume.browsable = true;
            result << volume;
        }
        return result;
    }

    std::optional<VolumeFlags> volumeFlags(const QString& path) const override
    {
        if (!pathExists(path))
            return std::nullopt;
        const QStorageInfo storage(path);
        if (!storage.isValid())
            return std::nullopt;
        VolumeFlags flags;
        const QString folder = sysfsBlockFolder(storage.device());
        if (folder.isEmpty()) {
            // Not a block device (a network share, tmpfs, an overlay): nothing
            // to unplug, so it counts as part of this machine unless it is
            // mounted where drives appear.
            const bool onDriveFolder = volumeFolder(path).has_value();
            flags.removable = onDriveFolder;
            flags.ejectable = onDriveFolder;
            flags.internal = !onDriveFolder;
            return flags;
        }
        // A partition's "removable" flag sits on its disk, one folder up.
        const QString disk = QFileInfo(folder + QStringLiteral("/partition")).exists()
            ? QFileInfo(folder).path() : folder;
        const bool usb = disk.contains(QStringLiteral("/usb"));
        const bool removable = sysfsFlag(disk, "removable") || usb;
        flags.removable = removable;
        flags.ejectable = removable;
        flags.internal = !removable;
        return flags;
    }

    std::optional<qint64> availableBytes(const QString& path) const override
    {
        if (!pathExists(path))
            return std::nullopt;
        const QStorageInfo storage(path);
        if (!storage.isValid() || !storage.isReady())
            return std::nullopt;
        const qint64 bytes = storage.bytesAvailable();
        if (bytes < 0)
            return std::nullopt;
        return bytes;
    }

    std::optional<QString> fileSystemType(const QString& path) const override
    {
        if (!pathExists(path))
            return std::nullopt;
        const QStorageInfo storage(path);
        if (!storage.isValid())
            return std::nullopt;
        const QByteArray type = storage.fileSystemType();
        if (type.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(type);
    }
};

} // namespace

VolumeSource& volumes()
{
    std::lock_guard lock(sourceMutex());
    std::unique_ptr<VolumeSource>& source = installedSource();
    if (!source)
        source = makeSystemVolumes();
    return *source;
}

void setVolumes(std::unique_ptr<VolumeSource> replacement)
{
    std::lock_guard lock(sourceMutex());
    installedSource() = std::move(replacement);
}

std::unique_ptr<VolumeSource> makeSystemVolumes()
{
    return std::make_unique<SystemVolumes>();
}

std::optional<QString> volumeFolder(const QString& path)
{
    for (const QString& parent : volumes().volumeParents()) {
        if (path == parent || path == parent + u'/')
            return std::nullopt;
        const QString prefix = parent.endsWith(u'/') ? parent : parent + u'/';
        if (!path.startsWith(prefix))
            continue;
        const QStringList parts = path.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return std::nullopt;
        return prefix + parts.first();
    }
    return std::nullopt;
}

std::optional<QString> volumeName(const QString& path)
{
    const std::optional<QString> folder = volumeFolder(path);
    if (!folder)
        return std::nullopt;
    return folder->mid(folder->lastIndexOf(u'/') + 1);
}

bool VolumeSource::pathExists(const QString& path) const
{
    passPathGate(path);
    return QFileInfo::exists(path);
}

std::optional<bool> VolumeSource::mountedReadOnly(const QString& path) const
{
    struct statvfs info {};
    int result;
    do {
        result = ::statvfs(QFile::encodeName(path).constData(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    return (info.f_flag & ST_RDONLY) != 0;
}

std::optional<qint64> FakeVolumes::availableBytes(const QString& path) const
{
    probed(path);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return available;
}

bool FakeVolumes::pathExists(const QString& path) const
{
    probed(path);
    return QFileInfo::exists(path);
}

std::optional<bool> FakeVolumes::mountedReadOnly(const QString& path) const
{
    probed(path);
    if (readOnly)
        return readOnly;
    return VolumeSource::mountedReadOnly(path);
}

} // namespace Platform
