#include "archive/ArchiveLocationLock.h"

#include "archive/MailEmailArchiverIndex.h"
#include "platform/Localization.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <cstdlib>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace MailEmailArchiver {
namespace {

using Clock = std::chrono::steady_clock;
using FolderID = std::pair<unsigned long long, unsigned long long>;

// Folders locked by this process, by device and inode, so that two spellings
// of one folder (a link, a different case on macOS) are one location.
std::mutex heldMutex;
std::condition_variable_any heldChanged;
std::set<FolderID> heldFolders;
// Counts releases, so that a waiter wakes for a release, not for a lock that
// another process holds and this one cannot watch.
unsigned long long releases = 0;

// Another process may hold the file lock; nothing tells this one when it is
// let go, so the wait looks again this often.
constexpr std::chrono::milliseconds pollInterval{100};

enum class FileLock { taken, busy, readOnly, unavailable };

// Whether a new file can be made in the folder, the one sure sign that the
// location can be written. The trial file is named as an index save's
// temporary, so one left by a process that ended here is cleared as those are.
bool folderTakesNewFiles(const QString& root)
{
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/.") + QLatin1String(indexFileName) + u'.')
                         + "XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return errno != EROFS && errno != EACCES && errno != EPERM;
    ::close(descriptor);
    (void)::unlink(pattern.constData());
    return true;
}

FileLock lockFile(const QString& root, int& descriptor)
{
    const QByteArray path = QFile::encodeName(root + u'/' + QLatin1String(lockFileName));
    // Never through a link: a lock taken on a file elsewhere (or on nothing,
    // for a dangling link) would keep no other writer of this location out.
    descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    const int openFailure = errno;
    if (descriptor < 0 && openFailure != ELOOP)
        descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        // No lock file where nothing can be made: nobody writes this location.
        // A lock file that only this user may not open (mode 000, another
        // user's file at 0600 on a shared drive) says nothing of the folder:
        // the other user's run may be writing it right now.
        if (openFailure == EROFS || ((openFailure == EACCES || openFailure == EPERM) && !folderTakesNewFiles(root)))
            return FileLock::readOnly;
        return FileLock::unavailable;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        descriptor = -1;
        return FileLock::unavailable;
    }
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return FileLock::taken;
    const bool busy = errno == EWOULDBLOCK || errno == EAGAIN;
    ::close(descriptor);
    descriptor = -1;
    return busy ? FileLock::busy : FileLock::unavailable;
}

} // namespace

LocationLock::~LocationLock()
{
    release();
}

LocationLock::LocationLock(LocationLock&& other) noexcept
    : m_held(std::exchange(other.m_held, false))
    , m_registered(std::exchange(other.m_registered, false))
    , m_readOnly(std::exchange(other.m_readOnly, false))
    , m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_device(other.m_device)
    , m_inode(other.m_inode)
{
}

LocationLock& LocationLock::operator=(LocationLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_held = std::exchange(other.m_held, false);
        m_registered = std::exchange(other.m_registered, false);
        m_readOnly = std::exchange(other.m_readOnly, false);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

LocationLock::Outcome LocationLock::acquire(const QString& root, std::chrono::milliseconds wait,
                                            const Tasks::Control& control)
{
    const std::stop_token& stop = control.stop;
    release();
    struct stat info {};
    if (::stat(QFile::encodeName(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // Nothing can be written where nothing is found; the run reports that.
        m_held = true;
        return Outcome::held;
    }
    const FolderID folder{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    const Clock::time_point deadline = Clock::now() + wait;

    std::unique_lock lock(heldMutex);
    for (;;) {
        if (stop.stop_requested())
            return Outcome::stopped;
        if (!heldFolders.contains(folder)) {
            heldFolders.insert(folder);
            lock.unlock();
            int descriptor = -1;
            const FileLock file = lockFile(root, descriptor);
            lock.lock();
            if (file == FileLock::unavailable) {
                // Without the file lock another process could write the
                // location at the same time: refused, never guarded within
                // this process only.
                heldFolders.erase(folder);
                ++releases;
                heldChanged.notify_all();
                return Outcome::unavailable;
            }
            if (file != FileLock::busy) {
                m_held = true;
                m_registered = true;
                m_readOnly = file == FileLock::readOnly;
                m_descriptor = descriptor;
                m_device = folder.first;
                m_inode = folder.second;
                return Outcome::held;
            }
            heldFolders.erase(folder);
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Outcome::busy;
        const auto pause = std::min<Clock::duration>(deadline - now, pollInterval);
        const unsigned long long seen = releases;
        heldChanged.wait_for(lock, stop, pause, [&] { return releases != seen; });
    }
}

QString LocationLock::unavailableReason(const QString& root)
{
    return L("无法锁定归档位置“%@”：锁文件“.archive-index.json.lock”无法打开或加锁（它可能属于其他用户或没有读写权限，可能是符号链接，或该文件系统不支持文件锁）。为免两个程序同时写入，已拒绝写入。",
             root);
}

QString LocationLock::readOnlyReason(const QString& root, bool readOnlyMount)
{
    if (readOnlyMount)
        return L("归档位置“%@”所在的磁盘是以只读方式挂载的，无法写入，已拒绝归档。请把这个磁盘以可写方式重新挂载，"
                 "或换一个归档位置。",
                 root);
    return L("归档位置“%@”是只读的：当前用户不能在这个文件夹里新建文件，无法写入，已拒绝归档。请换一个归档位置，"
             "或让当前用户可以写入这个文件夹。",
             root);
}

QString LocationLock::refusal(Outcome outcome, const QString& root)
{
    switch (outcome) {
    case Outcome::busy:
        return L("另一个归档任务正在写入这个归档位置，请等它结束后再试。");
    case Outcome::unavailable:
        return unavailableReason(root);
    case Outcome::held:
    case Outcome::stopped:
        break;
    }
    return {};
}

void LocationLock::release()
{
    if (!m_held)
        return;
    // The file stays: removing it would let a waiter lock a file that the
    // next run no longer finds under the name.
    if (m_descriptor >= 0) {
        (void)::flock(m_descriptor, LOCK_UN);
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    m_held = false;
    m_readOnly = false;
    if (!m_registered)
        return;
    m_registered = false;
    std::lock_guard lock(heldMutex);
    heldFolders.erase(FolderID{m_device, m_inode});
    ++releases;
    heldChanged.notify_all();
}

} // namespace MailEmailArchiver
