#include "platform/RegularFileRead.h"

#include "platform/DriveClock.h"
#include "platform/LargeBuffers.h"
#include "platform/Localization.h"
#include "platform/SystemErrors.h"
#include "platform/Tasks.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFileRead {
namespace {

// "未能读取文件“<name>”。" with the system's reason after it.
QString readFailureReason(const QString& path, int errorNumber)
{
    return Platform::withSystemReason(L("未能读取文件“%@”。", QFileInfo(path).fileName()), errorNumber);
}

Result failed(Status status, QString reason, qint64 fileSize = -1)
{
    Result result;
    result.status = status;
    result.reason = std::move(reason);
    result.fileSize = fileSize;
    return result;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

private:
    int fd_;
};

// A file this large is read in pieces side by side: most of reading it is
// the first touch of its fresh buffer, one fault per page, which the threads
// then share.
constexpr qint64 readInPiecesFrom = qint64(32) << 20;
constexpr qint64 readPiece = qint64(8) << 20;

// The first `size` bytes of the file into `data` by pieces on the user pool's
// free threads; false when any piece came back short (the file shrank, or a
// read failed), and the caller then reads the file from its start.
bool readInPieces(int fd, char* data, qint64 size)
{
    const qsizetype pieces = qsizetype((size + readPiece - 1) / readPiece);
    std::atomic<bool> whole = true;
    Tasks::parallelFor(Tasks::userPool(), pieces, [&](qsizetype piece) {
        const qint64 first = qint64(piece) * readPiece;
        const qint64 last = std::min(size, first + readPiece);
        for (qint64 at = first; at < last && whole.load(std::memory_order_relaxed);) {
            const ssize_t got = ::pread(fd, data + at, static_cast<size_t>(last - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                whole.store(false, std::memory_order_relaxed);
                return;
            }
            at += got;
        }
    });
    return whole.load();
}

// Grows the buffer towards the bound; false when the memory is not there.
bool grow(QByteArray& bytes, qsizetype size)
{
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        bytes = QByteArray();
        return false;
    }
}

std::atomic<SizeTakenHook> sizeTakenHook{nullptr};

} // namespace

void setSizeTakenHook(SizeTakenHook hook)
{
    sizeTakenHook.store(hook);
}

namespace {

FileIdentity identityFrom(const struct stat& info)
{
    FileIdentity identity;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
#if defined(Q_OS_DARWIN)
    identity.modifiedNs = qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
    return identity;
}

} // namespace

FileIdentity identityOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return identityFrom(info);
}

FileIdentity identityAt(const QString& path)
{
    const Platform::AskingTheDrive asking(path, Platform::PathQuestion::status);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return identityFrom(info);
}

bool isRegularFile(const QString& path)
{
    const Platform::AskingTheDrive asking(path, Platform::PathQuestion::status);
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

Result read(const QString& path, qint64 byteLimit, Beyond beyond, Links links)
{
    // The whole read is one question, the touch of its fresh buffer included.
    const Platform::AskingTheDrive asking(path, Platform::PathQuestion::read);
    byteLimit = std::max<qint64>(byteLimit, 0);
    const QByteArray nativePath = QFile::encodeName(path);
    // Opening a FIFO for reading waits for a writer; without blocking it
    // returns at once, and the type check below turns it away.
    const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
    int fd = -1;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && noFollow && errno == ELOOP)
        return failed(Status::notRegular, L("未能打开文件“%@”。它是符号链接，不是普通文件。", QFileInfo(path).fileName()));
    if (fd < 0)
        return failed(Status::cannotOpen, Platform::fileOpenFailureText(QFileInfo(path).fileName(), errno));
    const Descriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(Status::readFailed, readFailureReason(path, errno));
    if (S_ISDIR(info.st_mode))
        return failed(Status::notRegular, Platform::fileOpenFailureText(QFileInfo(path).fileName(), EISDIR));
    if (!S_ISREG(info.st_mode))
        return failed(Status::notRegular, L("未能打开文件“%@”。它不是普通文件。", QFileInfo(path).fileName()));
    const qint64 fileSize = info.st_size;
    if (beyond == Beyond::fail && fileSize > byteLimit)
        return failed(Status::tooLarge, readFailureReason(path, EFBIG), fileSize);
    // A regular file never blocks a read; clearing the flag keeps it so on
    // systems that would honour it for odd file systems.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (const SizeTakenHook hook = sizeTakenHook.load())
        hook(path);

    // One more byte than the bound is asked for when a longer file must fail:
    // the file may have grown since its size was read.
    const qint64 want = beyond == Beyond::fail ? byteLimit + 1 : byteLimit;
    Result result;
    result.fileSize = fileSize;
    result.identity = identityFrom(info);
    // Sized from the file, so a small file costs a small buffer whatever the
    // bound; a file that reports no size (or grows) is read in growing steps.
    qint64 capacity = std::min<qint64>(want, std::max<qint64>(fileSize, 0) + 1);
    capacity = std::max<qint64>(capacity, std::min<qint64>(want, 4096));
    if (!grow(result.bytes, static_cast<qsizetype>(capacity)))
        return failed(Status::outOfMemory, readFailureReason(path, ENOMEM), fileSize);
    LargeBuffers::preferLargePages(result.bytes.data(), result.bytes.size());
    qint64 total = 0;
    if (fileSize >= readInPiecesFrom && fileSize <= capacity && readInPieces(fd, result.bytes.data(), fileSize)
        && ::lseek(fd, static_cast<off_t>(fileSize), SEEK_SET) == static_cast<off_t>(fileSize))
        total = fileSize;
    while (total < want) {
        if (total == capacity) {
            capacity = std::min<qint64>(want, capacity * 2);
            if (!grow(result.bytes, static_cast<qsizetype>(capacity)))
                return failed(Status::outOfMemory, readFailureReason(path, ENOMEM), fileSize);
        }
        const ssize_t got = ::read(fd, result.bytes.data() + total, static_cast<size_t>(capacity - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(Status::readFailed, readFailureReason(path, errno), fileSize);
        }
        if (got == 0)
            break;
        total += got;
    }
    if (beyond == Beyond::fail && total > byteLimit)
        return failed(Status::tooLarge, readFailureReason(path, EFBIG), fileSize);
    result.bytes.truncate(static_cast<qsizetype>(total));
    // A file written while it was read is no longer the file these bytes
    // came from: it is named by nothing.
    if (identityOf(fd) != result.identity || total != fileSize)
        result.identity = {};
    result.status = Status::ok;
    return result;
}

} // namespace RegularFileRead
