/*
 * Writes a file so that its path shows either the old content or the complete new one. The bytes
 * go to a temporary file in the same folder, and commit() renames it over the target; cancelling
 * or destroying the writer first removes it. The first failure is remembered, later writes do
 * nothing, and commit() reports it, so callers may leave the result of each write unchecked.
 * Copying a file goes through the same writer and checks the source's identity before and after.
 */
#include "platform/WholeFileWrite.h"

#include "platform/Localization.h"
#include "platform/SystemErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// Opens a new file with a random name beside `path` (in the folder that holds
// the path itself, a link's folder for a link), exclusively: "." + the name +
// "." + six random characters, so a folder listing skips it and the leftovers
// of a process that ended mid-write can be recognised.
int createTemporaryBeside(const QString& path, QString& temporary)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString base = info.fileName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QString suffix;
        // The array's size includes its closing zero, so one is taken off: indexes 0 to 61 for 62
        // characters.
        for (int i = 0; i < 6; ++i)
            suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof(letters) - 1))]);
        const QString name = folder + QStringLiteral("/.") + base + QLatin1Char('.') + suffix;
        const QByteArray encoded = QFile::encodeName(name);
        // 0666 less the umask, as a newly made file gets.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temporary = name;
            return fd;
        }
        // Only a name already taken is worth another try; a missing folder or denied access would
        // fail the same way each time.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The new name is an entry in the folder, so it survives a power loss only once the folder is
// synced too. Failure is not reported: the file is already in place.
void syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

WholeFileWriter::WholeFileWriter(const QString& path, Durability durability) : m_path(path), m_durability(durability)
{
    // The temporary name is set only on success, so an empty name later means there is nothing to
    // remove.
    m_fd = createTemporaryBeside(path, m_temporary);
    if (m_fd < 0) {
        fail(errno);
        return;
    }
    // A file replaced keeps its permission bits (a link is not followed: the
    // file that replaces it is new).
    struct stat existing {};
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(m_fd, existing.st_mode & 07777);
}

WholeFileWriter::~WholeFileWriter()
{
    cancel();
}

void WholeFileWriter::fail(int errorNumber)
{
    // Keeps the first error, the cause, when later steps fail because of it.
    if (!m_failure)
        m_failure = systemErrorText(errorNumber);
}

bool WholeFileWriter::write(const QByteArray& piece)
{
    if (m_failure || m_done)
        return false;
    const char* data = piece.constData();
    qsizetype left = piece.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        // One call may take only part of the bytes; the loop goes on from where it stopped.
        data += written;
        left -= written;
    }
    return true;
}

// Appends a range of `source` to the file being written. The offset is passed to each read, so the
// source descriptor's own position is neither used nor moved.
bool WholeFileWriter::copyFrom(int source, qint64 from, qint64 bytes)
{
    if (m_failure || m_done)
        return false;
    off_t offset = off_t(from);
    qint64 left = bytes;
#if defined(Q_OS_LINUX)
    while (left > 0) {
        // The kernel copies without passing the bytes through this process and advances `offset`
        // itself. If it stops after 1 MiB of 3, the loop below goes on at 1 MiB with 2 MiB left.
        const ssize_t copied = ::copy_file_range(source, &offset, m_fd, nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break; // not supported between these two files, or the source ended: in pieces below
        left -= copied;
    }
#endif
    constexpr qint64 piece = qint64(1) << 20;
    QByteArray buffer;
    while (left > 0) {
        if (buffer.isEmpty())
            buffer.resize(qsizetype(std::min(piece, left)));
        const ssize_t got = ::pread(source, buffer.data(), size_t(std::min<qint64>(buffer.size(), left)), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(errno);
            return false;
        }
        // The source ended before the promised number of bytes; a short copy counts as a failure.
        if (got == 0) {
            fail(EIO);
            return false;
        }
        // The piece borrows the buffer without copying, which works because write() is finished
        // with it before the next read. It also records its own failure.
        if (!write(QByteArray::fromRawData(buffer.constData(), qsizetype(got))))
            return false;
        offset += got;
        left -= got;
    }
    return true;
}

// The order matters: the content is synced before the rename, so the new name cannot reach the
// disk ahead of its bytes, and the folder is synced after it.
std::optional<QString> WholeFileWriter::commit()
{
    if (m_done)
        return m_failure;
    if (!m_failure && m_durability == Durability::synced) {
        if (::fsync(m_fd) != 0)
            fail(errno);
    }
    // Closes after a failure too, and a failed close stops the rename, since it can be the first
    // report of a write error.
    if (m_fd >= 0) {
        if (::close(m_fd) != 0)
            fail(errno);
        m_fd = -1;
    }
    // Both names are in one folder, so the rename stays on one file system and replaces the old
    // file in a single step.
    if (!m_failure) {
        if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_path).constData()) != 0)
            fail(errno);
        else if (m_durability == Durability::synced)
            syncFolderOf(m_path);
    }
    m_done = true;
    if (m_failure && !m_temporary.isEmpty())
        (void)::unlink(QFile::encodeName(m_temporary).constData());
    return m_failure;
}

void WholeFileWriter::cancel()
{
    // After commit() this does nothing, so the destructor leaves a finished file alone.
    if (m_done)
        return;
    m_done = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty())
        (void)::unlink(QFile::encodeName(m_temporary).constData());
}

std::optional<QString> writeWholeFile(const QString& path, const QByteArray& bytes)
{
    WholeFileWriter writer(path);
    // The result can be ignored: commit() returns the recorded failure and does not rename.
    writer.write(bytes);
    return writer.commit();
}

std::optional<QString> copyUnchangedFile(const QString& source, const RegularFileRead::FileIdentity& expected,
                                         const QString& target, WholeFileWriter::Durability durability)
{
    if (expected.size < 0)
        return L("文件在读取时已改变");
    int fd = -1;
    do {
        // A link as the last component is refused, and O_NONBLOCK keeps a named pipe from holding
        // up the open.
        fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return systemErrorText(errno);
    // Closes the source on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    // The open descriptor is asked, not the path, so the file checked is the file copied.
    if (RegularFileRead::identityOf(fd) != expected)
        return L("文件在读取后已改变");
    WholeFileWriter writer(target, durability);
    writer.copyFrom(fd, 0, expected.size);
    // Written while it was copied: the copy is not the file that was read.
    if (RegularFileRead::identityOf(fd) != expected) {
        // Removes the temporary file, leaving whatever was at the target untouched.
        writer.cancel();
        return L("文件在读取后已改变");
    }
    return writer.commit();
}

} // namespace Platform
