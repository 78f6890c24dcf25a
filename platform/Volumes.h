#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Mounted volumes as the archive library sees them: which drives are plugged
// in, whether a path lies on one, what kind of disk holds a folder and how much
// room is left there. One implementation over the system (mount points under
// "/Volumes" on macOS; "/media/<user>", "/run/media/<user>" and "/media" on
// Linux), and a fake that tests fill in.
namespace Platform {

struct MountedVolume {
    QString path;            // the mount point
    QString name;            // the volume's label; empty when it has none
    bool internal = true;    // a fixed disk of this machine
    bool browsable = true;   // shown to the user by the file manager
};

// What a volume says about itself; a flag it does not report stays absent.
struct VolumeFlags {
    std::optional<bool> removable;
    std::optional<bool> ejectable;
    std::optional<bool> internal;
};

class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The folders in which each mounted removable volume appears as one
    // sub-folder, most specific first.
    virtual QStringList volumeParents() const = 0;
    // Every mounted volume, hidden ones left out.
    virtual QList<MountedVolume> mountedVolumes() const = 0;
    // The flags of the volume that holds the path; absent when they cannot be read.
    virtual std::optional<VolumeFlags> volumeFlags(const QString& path) const = 0;
    // Bytes available to the user on the volume that holds the path; absent
    // when the path does not exist or the figure cannot be read.
    virtual std::optional<qint64> availableBytes(const QString& path) const = 0;
    // The file-system type name as the system spells it ("msdos", "exfat",
    // "apfs", "hfs" on macOS; "vfat", "exfat", "ext4", "hfsplus" on Linux).
    virtual std::optional<QString> fileSystemType(const QString& path) const = 0;
    // Whether an item exists at the path. Like every question here it may
    // wait as long as a hung network or cloud mount makes it: ask it off the
    // window's thread.
    virtual bool pathExists(const QString& path) const;
    // Whether the file system that holds the path is mounted read-only (a
    // read-only bind mount, a drive mounted so after errors, a write-locked
    // card); absent when the path is missing or the system does not say.
    virtual std::optional<bool> mountedReadOnly(const QString& path) const;
};

// How long a question to one drive (or to the drive of an archive location)
// is waited for before the asker goes on without its answer. A drive waking
// from sleep may take longer.
inline constexpr std::chrono::milliseconds driveAnswerDeadline {2500};

// The volumes the application uses; the system's unless replaced.
VolumeSource& volumes();
// Replaces the source for the rest of the process (tests); null restores the system's.
void setVolumes(std::unique_ptr<VolumeSource> replacement);

// The system's volumes read from the mount table, which names every mount
// without asking any of them: only the mounts that are drives (one folder
// below a volume parent, not hidden) are asked anything, each on the utility
// pool, at most until the deadline, and never twice at once. A drive that has
// not answered by then is listed as the table names it (its folder's name, not
// internal). Tests name a mount table in the Linux "mountinfo" form and the
// volume parents, so that a mount that does not answer can be played.
struct SystemVolumeSetup {
    QString mountTable; // empty: the system's
    QStringList parents; // empty: the system's
    std::chrono::milliseconds deadline = driveAnswerDeadline;
};
std::unique_ptr<VolumeSource> makeSystemVolumes(const SystemVolumeSetup& setup = {});

// A mount as the mount table names it.
struct MountEntry {
    QString mountPoint;
    QByteArray device; // the mount's source ("/dev/sdb1", "server:/share")
    QByteArray type; // the file-system type ("vfat", "nfs", "fuse.sshfs")
};
// The entries of a table in the Linux "mountinfo" form (/proc/self/mountinfo),
// escapes in the mount point undone; lines that are not in that form are left out.
QList<MountEntry> parseMountInfo(const QByteArray& table);

// The folder of the volume that holds `path`: a volume parent + "/" + the first
// component below it; absent for a path that is not below a volume parent (the
// parent itself included).
std::optional<QString> volumeFolder(const QString& path);
// The name of that folder (the volume's name as the path shows it).
std::optional<QString> volumeName(const QString& path);

// A stand-in with fixed answers. While a VolumeWatcher reads it on the
// utility pool, change the mounted volumes through setMounted(). `probe`, when
// set, runs first in every question about a path (existence, flags, room,
// file system): a test makes it block to play a hung mount.
class FakeVolumes final : public VolumeSource {
public:
    std::function<void(const QString& path)> probe;
    QStringList parents;
    QList<MountedVolume> mounted;
    void setMounted(const QList<MountedVolume>& volumes)
    {
        std::lock_guard lock(m_mutex);
        mounted = volumes;
    }
    std::optional<VolumeFlags> flags;      // for every path
    std::optional<qint64> available;      // for every existing path
    std::optional<QString> fileSystem;     // for every path
    std::optional<bool> readOnly; // for every path; unset: as the system says

    QStringList volumeParents() const override { return parents; }
    QList<MountedVolume> mountedVolumes() const override
    {
        std::lock_guard lock(m_mutex);
        return mounted;
    }
    std::optional<VolumeFlags> volumeFlags(const QString& path) const override
    {
        probed(path);
        return flags;
    }
    std::optional<qint64> availableBytes(const QString& path) const override;
    std::optional<QString> fileSystemType(const QString& path) const override
    {
        probed(path);
        return fileSystem;
    }
    bool pathExists(const QString& path) const override;
    std::optional<bool> mountedReadOnly(const QString& path) const override;

private:
    void probed(const QString& path) const
    {
        if (probe)
            probe(path);
    }
    mutable std::mutex m_mutex;
};

} // namespace Platform
