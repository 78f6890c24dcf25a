#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that comes from outside (the mail client's store, an archive
// folder) without trusting what it is: only a regular file is read (a link is
// followed first), never more than a bound, and a failure to hold the bytes is
// a failed read, not an end of the process. A FIFO or a device behind a
// message's name therefore neither blocks the reader nor fills the memory.
// Safe from any thread.
namespace RegularFileRead {

enum class Status {
    ok,          // bytes holds the file, or its first byteLimit bytes (Beyond::cut)
    cannotOpen,  // missing, a dangling link, no access: reason holds the system's text
    notRegular,  // a folder, FIFO, socket or device (also behind a link)
    tooLarge,    // more than byteLimit bytes (Beyond::fail)
    readFailed,  // the system's read failed: reason holds its text
    outOfMemory, // the bytes could not be held
};

// What to do with a file longer than the bound.
enum class Beyond {
    cut,  // give its first byteLimit bytes
    fail, // fail with tooLarge
};

// Which file a read opened, as the opened file reported it: another file put
// at the path since (a save writes a new file and renames it over the old)
// differs in its inode, and one written since in its size or its time of
// last change.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct Result {
    Status status = Status::cannotOpen;
    QByteArray bytes;
    qint64 fileSize = -1; // the size the opened file reported; -1 when not opened
    FileIdentity identity; // of the opened file; size -1 when not opened
    QString reason;       // a whole Chinese sentence for the user, naming the file

    bool ok() const { return status == Status::ok; }
};

// The identity of an opened file (fstat of `fd`); size -1 when it fails.
FileIdentity identityOf(int fd);
// The identity of the regular file at the path (a link followed), from its
// metadata alone: nothing is opened. Size -1 when there is none.
FileIdentity identityAt(const QString& path);

// Whether path names a regular file once links are followed (no file is
// opened, so a FIFO is answered at once).
bool isRegularFile(const QString& path);

// Whether a symbolic link at the path itself is followed. Files an archive
// location holds for the application (its index, its settings backup) are
// refused as links: one would let the folder's owner point the read anywhere.
enum class Links {
    follow,
    refuse, // a link at the path fails with notRegular
};

// At most byteLimit bytes (byteLimit >= 0) of the regular file at path.
Result read(const QString& path, qint64 byteLimit, Beyond beyond, Links links = Links::follow);

// Tests only: runs after a read has taken the file's size and before it reads
// the bytes, the moment another writer may make the file grow. Null removes it.
using SizeTakenHook = void (*)(const QString& path);
void setSizeTakenHook(SizeTakenHook hook);

} // namespace RegularFileRead
