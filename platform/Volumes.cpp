/*
 * Answers questions about mounted volumes from the mount table, sysfs and the drives themselves. A
 * listing picks the drives out of the table, puts one question to each on the utility pool and
 * collects the answers until a common deadline. Questions still open are shared between listings
 * through a locked map, so a hung drive holds one thread however often it is listed. The path
 * helpers work on text, with the parents named by the installed source. That source is created on
 * first use and can be replaced.
 */
#include "platform/Volumes.h"

#include "platform/DriveClock.h"
#include "platform/Paths.h"
#include "platform/Tasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <QHash>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/statvfs.h>
#ifdef Q_OS_MACOS
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/ucred.h>
#endif

namespace Platform {
namespace {

// Guards the installed source. Both are function-local statics, so they exist as soon as any
// caller needs them, whatever the order of static initialisation.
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
    // The entry is a link into the device tree. Resolving it gives a path that names the disk
    // above a partition and the bus it hangs on, which systemVolumeFlags() reads; a missing entry
    // gives an empty string.
    return QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
}

// Sysfs writes a flag as "1" or "0" with a newline, hence the trimming; a flag that cannot be
// opened counts as unset.
bool sysfsFlag(const QString& folder, const char* file)
{
    QFile flag(folder + u'/' + QLatin1String(file));
    if (!flag.open(QIODevice::ReadOnly))
        return false;
    return flag.readAll().trimmed() == "1";
}

// Whether an item is at the path, past the platform's gate for path questions.
bool gatedExists(const QString& path)
{
    const AskingTheDrive asking(path, PathQuestion::existence);
    return QFileInfo::exists(path);
}

// The folder of the volume that holds `path`, below one of `parents`.
std::optional<QString> volumeFolderBelow(const QStringList& parents, const QString& path)
{
    // The first matching parent decides, so the order matters: "/media/ann/USB/x" gives
    // "/media/ann/USB" with "/media/ann" first, but would give "/media/ann" if "/media" came
    // before it.
    for (const QString& parent : parents) {
        // Returning here instead of going on keeps "/media/ann" from being taken for a volume
        // named "ann" below "/media".
        if (path == parent || path == parent + u'/')
            return std::nullopt;
        // The closing slash keeps "/media2/x" from matching the parent "/media".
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

// Existence is asked first, then the storage, then sysfs by the storage's device name. Absent
// means the path or its volume could not be read, while a volume without a block device still gets
// flags.
std::optional<VolumeFlags> systemVolumeFlags(const QString& path)
{
    const AskingTheDrive asking;
    if (!gatedExists(path))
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
    const QString disk = QFileInfo(folder + QStringLiteral("/partition")).exists() ? QFileInfo(folder).path() : folder;
    // USB hard disks often report themselves as not removable, so a "/usb" in the resolved device
    // path counts as well as the flag.
    const bool usb = disk.contains(QStringLiteral("/usb"));
    const bool removable = sysfsFlag(disk, "removable") || usb;
    flags.removable = removable;
    flags.ejectable = removable;
    flags.internal = !removable;
    return flags;
}

// What a drive says about itself; none when it is not ready (or gone).
std::optional<MountedVolume> askDrive(const QString& root)
{
    if (!gatedExists(root))
        return std::nullopt;
    const QStorageInfo storage(root);
    // A drive can be known and yet not ready, as with a card reader without a card; it is then
    // left out of the listing.
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    MountedVolume volume;
    volume.path = root;
    // A volume without a label goes by its folder: "/media/ann/USB" becomes "USB".
    volume.name = storage.name().isEmpty() ? QFileInfo(root).fileName() : storage.name();
    const std::optional<VolumeFlags> flags = systemVolumeFlags(root);
    // Flags that cannot be read make the drive not internal, the same choice mountedVolumes()
    // makes for a drive that does not answer.
    volume.internal = flags && flags->internal.value_or(false);
    volume.browsable = true;
    return volume;
}

// A question to one drive, on the utility pool. One that has not answered
// is kept in `questionsInFlight`, so that no later reading asks the drive
// again (each would hold one more thread) but waits for the same answer.
struct DriveQuestion {
    // Guards `done` and `volume`. The question is shared by the pool task and every listing that
    // waits for it, so it outlives a listing that gave up at its deadline.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<MountedVolume> volume;
};

// Guards the map only, not the questions in it. The task below takes it after letting go of the
// question's own mutex, so the two are not held together there.
std::mutex questionsMutex;
QHash<QString, std::shared_ptr<DriveQuestion>> questionsInFlight;

// Gives the open question for this drive or starts a new one. Looking up and inserting under one
// lock keeps two listings from both asking the same drive.
std::shared_ptr<DriveQuestion> questionTo(const QString& root)
{
    const std::lock_guard lock(questionsMutex);
    if (const std::shared_ptr<DriveQuestion> asked = questionsInFlight.value(root))
        return asked;
    auto question = std::make_shared<DriveQuestion>();
    questionsInFlight.insert(root, question);
    Tasks::start(Tasks::utilityPool(), [question, root] {
        std::optional<MountedVolume> volume;
        Tasks::askingADrive([&] { volume = askDrive(root); });
        {
            // The answer and `done` are set together under the lock, so a waiter that sees `done`
            // also sees the finished volume.
            const std::lock_guard answerLock(question->mutex);
            question->volume = std::move(volume);
            question->done = true;
        }
        question->answered.notify_all();
        const std::lock_guard lock(questionsMutex);
        // An answered question leaves the map, so the next listing asks the drive afresh; those
        // already waiting hold their own pointer to it.
        if (questionsInFlight.value(root) == question)
            questionsInFlight.remove(root);
    });
    return question;
}

// The mount table writes a space, tab, newline or backslash as a backslash and three octal digits.
// "MY\040DISK" becomes "MY DISK": 0, 4 and 0 give 4 << 3 = 32, a space. A backslash without three
// octal digits after it is copied as it stands.
QByteArray unescapedMountField(const QByteArray& field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            text += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// A file that cannot be opened reads as empty, which parseMountInfo() turns into no mounts.
QByteArray wholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The setup is fixed at construction, so the const questions can be asked from several threads
// without a lock here.
class SystemVolumes final : public VolumeSource {
public:
    explicit SystemVolumes(const SystemVolumeSetup& setup)
        : m_setup(setup)
    {
    }

    QStringList volumeParents() const override
    {
        if (!m_setup.parents.isEmpty())
            return m_setup.parents;
#ifdef Q_OS_MACOS
        return {QStringLiteral("/Volumes")};
#else
        // Desktop systems mount a user's drives in a folder of that user, which must come before
        // the general "/media". Without a login name only "/media" is used.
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
        // Only what is mounted as a volume folder is offered as a drive, and
        // only drives are asked: a share elsewhere that does not answer would
        // hold the reading, and the end of the process with it.
        const QStringList parents = volumeParents();
        QStringList drives;
        for (const MountEntry& entry : mountTable()) {
            const QString& root = entry.mountPoint;
            // Only a mount exactly one folder below a parent passes. One at "/media/ann/USB/data"
            // yields "/media/ann/USB", which differs from its root, and one outside the parents
            // yields nothing; both are skipped, as are names with a leading dot.
            if (volumeFolderBelow(parents, root) != root || QFileInfo(root).fileName().startsWith(u'.'))
                continue;
            // The table has a line for each mount, so two mounts stacked on one folder name it
            // twice.
            if (!drives.contains(root))
                drives << root;
        }
        // All questions are put before the first is waited for, so the drives can answer side by
        // side. The list runs parallel to `drives`, and the loop below pairs them by index.
        std::vector<std::shared_ptr<DriveQuestion>> questions;
        for (const QString& root : drives)
            questions.push_back(questionTo(root));
        QList<MountedVolume> result;
        // One moment for all drives: with the default of 2500 ms, three hung drives cost about 2.5
        // seconds together, not 7.5.
        const auto until = std::chrono::steady_clock::now() + m_setup.deadline;
        Tasks::askingADrive([&] {
            const AskingTheDrive asking;
            for (qsizetype i = 0; i < drives.size(); ++i) {
                DriveQuestion& question = *questions[size_t(i)];
                std::unique_lock lock(question.mutex);
                // The condition is tested even when the deadline has passed, so an answer that
                // arrived while an earlier drive was waited for still counts. An answer without a
                // volume means the drive is gone or not ready, and it is left out.
                if (question.answered.wait_until(lock, until, [&] { return question.done; })) {
                    if (question.volume)
                        result << *question.volume;
                    continue;
                }
                // Mounted, says the table; what kind of drive is not known yet.
                MountedVolume volume;
                volume.path = drives[i];
                volume.name = QFileInfo(drives[i]).fileName();
                volume.internal = false;
                volume.browsable = true;
                result << volume;
            }
        });
        return result;
    }

    std::optional<VolumeFlags> volumeFlags(const QString& path) const override
    {
        return systemVolumeFlags(path);
    }

    std::optional<qint64> availableBytes(const QString& path) const override
    {
        if (!pathExists(path))
            return std::nullopt;
        const QStorageInfo storage(path);
        if (!storage.isValid() || !storage.isReady())
            return std::nullopt;
        const qint64 bytes = storage.bytesAvailable();
        // A negative figure means the size is unknown; zero is a real answer, a full volume.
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

private:
    // Every mount as the table names it; nothing here asks a mount itself.
    QList<MountEntry> mountTable() const
    {
        if (!m_setup.mountTable.isEmpty())
            return parseMountInfo(wholeFile(m_setup.mountTable));
#ifdef Q_OS_MACOS
        // MNT_NOWAIT: what the system knows of each mount, none of them asked.
        struct statfs* mounts = nullptr;
        // The array belongs to the system library and is not freed here; the names are copied out
        // of it. A failed call gives a count of 0 and so no entries.
        const int count = ::getmntinfo(&mounts, MNT_NOWAIT);
        QList<MountEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.append({QFile::decodeName(mounts[i].f_mntonname), QByteArray(mounts[i].f_mntfromname),
                            QByteArray(mounts[i].f_fstypename)});
        return entries;
#else
        return parseMountInfo(wholeFile(QStringLiteral("/proc/self/mountinfo")));
#endif
    }

    const SystemVolumeSetup m_setup;
};

} // namespace

// Creates the system's source on the first call. The lock covers the lookup only: the reference is
// used after it is released and stays good until setVolumes() replaces the source.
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
    // Destroys the previous source, so nobody may still be using a reference to it. After null,
    // the next volumes() call makes the system's source again.
    installedSource() = std::move(replacement);
}

std::unique_ptr<VolumeSource> makeSystemVolumes(const SystemVolumeSetup& setup)
{
    return std::make_unique<SystemVolumes>(setup);
}

QList<MountEntry> parseMountInfo(const QByteArray& table)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
    // the mount point is the fifth field; after the optional fields, a lone
    // "-", the type and the source.
    QList<MountEntry> entries;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Six fixed fields come first, so the search starts at index 6 and a "-" among them is not
        // taken for the separator. In the example "master:1" is field 6, "-" field 7, the type
        // field 8 and the source field 9. A separator found also proves that fields[4] exists.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator < 0 || separator + 1 >= fields.size())
            continue;
        MountEntry entry;
        entry.mountPoint = QFile::decodeName(unescapedMountField(fields[4]));
        entry.type = fields[separator + 1];
        // A line that ends after the type is kept, with an empty device.
        if (separator + 2 < fields.size())
            entry.device = unescapedMountField(fields[separator + 2]);
        if (entry.mountPoint.startsWith(u'/'))
            entries << entry;
    }
    return entries;
}

// Compares text only, so the path need not exist.
std::optional<QString> volumeFolder(const QString& path)
{
    return volumeFolderBelow(volumes().volumeParents(), path);
}

std::optional<QString> volumeName(const QString& path)
{
    const std::optional<QString> folder = volumeFolder(path);
    if (!folder)
        return std::nullopt;
    // The folder has no closing slash, so what follows the last one is the name: "/media/ann/USB"
    // gives "USB".
    return folder->mid(folder->lastIndexOf(u'/') + 1);
}

bool VolumeSource::pathExists(const QString& path) const
{
    const AskingTheDrive asking(path, PathQuestion::existence);
    return QFileInfo::exists(path);
}

std::optional<bool> VolumeSource::mountedReadOnly(const QString& path) const
{
    struct statvfs info {};
    int result;
    // A signal can interrupt the call before it has an answer; only that error is tried again.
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
    // Existence is checked on the real disk even here, so a test needs an actual file or folder to
    // get its figure.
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
    // Tests whether an answer was set, not its value: a set false is returned as false and does
    // not fall through to the system.
    if (readOnly)
        return readOnly;
    return VolumeSource::mountedReadOnly(path);
}

} // namespace Platform
