#pragma once

#include "platform/RegularFileRead.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The one way a whole file is written: the bytes go into a new file beside
// it, are synced to the disk and renamed over it, so a reader sees the old
// content or the new one and never a half-written file. A symbolic link at
// the path is replaced by the new file, never written through: the temporary
// is made in the link's own folder and the rename replaces the link itself.
// An existing file keeps its permission bits; a new one gets the usual ones.
namespace Platform {

// Writes a file in pieces. Nothing is visible at the path until commit()
// succeeds; a writer destroyed without a commit removes its temporary.
class WholeFileWriter {
public:
    // `synced`: the file is on the disk before it replaces the old one.
    // `replaced`: only replaced atomically, for a cache that can be made
    // again: readers still see the old file or the new one, but after a
    // crash of the system (not of the process) the file may be lost or cut
    // short, which its reader must take as no cache. A hundred megabytes
    // take the disk a noticeable moment to sync.
    enum class Durability { synced, replaced };
    explicit WholeFileWriter(const QString& path, Durability durability = Durability::synced);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // False once anything has failed; later pieces are ignored.
    bool write(const QByteArray& piece);
    // Appends `bytes` bytes of the open file `source` from its offset `from`:
    // inside the system where it can (the bytes never pass through this
    // process's memory), else a megabyte at a time. A source shorter than
    // that fails.
    bool copyFrom(int source, qint64 from, qint64 bytes);
    // Syncs and renames; none when the file is in place, else why not, in
    // Chinese (a short phrase such as "磁盘空间已满").
    std::optional<QString> commit();
    // Drops what was written; the file at the path stays as it was.
    void cancel();
    // The first failure, as commit() would give it; none while all is well.
    const std::optional<QString>& failure() const { return m_failure; }

private:
    void fail(int errorNumber);

    QString m_path;
    QString m_temporary;
    Durability m_durability = Durability::synced;
    int m_fd = -1;
    std::optional<QString> m_failure;
    bool m_done = false;
};

// The whole file in one call; none when written, else why not (in Chinese).
std::optional<QString> writeWholeFile(const QString& path, const QByteArray& bytes);

// A copy at `target` of the regular file at `source` exactly as it was when it
// was read as `expected`: a file put at the source's name since, or written
// since, is not copied (the failure says so). A link at the source is not
// followed. None when copied, else why not (in Chinese).
std::optional<QString> copyUnchangedFile(const QString& source, const RegularFileRead::FileIdentity& expected,
                                         const QString& target,
                                         WholeFileWriter::Durability durability = WholeFileWriter::Durability::synced);

} // namespace Platform
