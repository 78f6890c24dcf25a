#include "platform/Paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

std::mutex overrideMutex;
QString homeOverride;
QString appSupportOverride;
QString cacheOverride;

QString overrideOr(const QString& overridePath, const char* variable)
{
    if (!overridePath.isEmpty())
        return overridePath;
    const QByteArray fromEnvironment = qgetenv(variable);
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(fromEnvironment));
    return {};
}

QString homeFromUserDatabase()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QDir::homePath();
}

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

// The file in a private temporary folder that its process keeps locked for as
// long as it lives: a folder whose lock can be taken is left from a process
// that ended without removing it (a crash, a kill).
constexpr char ownerLockName[] = ".tarnwick-lock";

// Locks the folder for this process. The lock file appears under its own name
// only once it is locked, so a start that cleans up at the same moment never
// sees it unlocked. -1 when it cannot be made.
int lockFolderForThisProcess(const QByteArray& folder)
{
    const QByteArray making = folder + "/.tarnwick-lock-" + QByteArray::number(::getpid());
    const int fd = ::open(making.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) != 0 || ::rename(making.constData(), (folder + '/' + ownerLockName).constData()) != 0) {
        ::unlink(making.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeTree(const QByteArray& folder)
{
    nftw(folder.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

struct PrivateTemporaryFolder {
    QString path;
    int lockFd = -1;
    PrivateTemporaryFolder()
    {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tarnwick-XXXXXX";
        if (char* made = mkdtemp(pattern.data())) {
            path = QString::fromLocal8Bit(made);
            lockFd = lockFolderForThisProcess(pattern);
        }
    }
    ~PrivateTemporaryFolder() { remove(); }
    void remove()
    {
        if (!path.isEmpty())
            removeTree(path.toLocal8Bit());
    }
};

// A folder made by a build from before the lock file: stale when it holds
// nothing but this application's temporary files and none of it changed for a
// day (a running instance of such a build cannot be told apart otherwise).
bool isUnlockedLegacyFolder(const QByteArray& folder, const struct stat& info)
{
    const time_t dayAgo = ::time(nullptr) - 24 * 60 * 60;
    if (info.st_mtime > dayAgo)
        return false;
    const QDir dir(QString::fromLocal8Bit(folder));
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat entryInfo {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &entryInfo) != 0 || !S_ISREG(entryInfo.st_mode)
            || !entry.fileName().startsWith(QLatin1String("brisklet-")) || entryInfo.st_mtime > dayAgo)
            return false;
    }
    return true;
}

// "tarnwick-" and the six letters or digits mkdtemp puts in; all digits is the
// per-user runtime folder "tarnwick-<uid>", never a private temporary folder.
bool isPrivateTemporaryFolderName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^tarnwick-[A-Za-z0-9]{6}$"));
    static const QRegularExpression digits(QStringLiteral("^tarnwick-[0-9]{6}$"));
    return pattern.match(name).hasMatch() && !digits.match(name).hasMatch();
}

PrivateTemporaryFolder& privateFolder()
{
    static PrivateTemporaryFolder folder;
    return folder;
}

} // namespace

QString homeDirectory()
{
    std::lock_guard lock(overrideMutex);
    const QString overridden = overrideOr(homeOverride, "TARNWICK_HOME");
    return overridden.isEmpty() ? QDir::homePath() : overridden;
}

QString realUserHomeDirectory()
{
    std::lock_guard lock(overrideMutex);
    const QString overridden = overrideOr(homeOverride, "TARNWICK_HOME");
    return overridden.isEmpty() ? homeFromUserDatabase() : overridden;
}

QString loginName()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

void setHomeDirectoryOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    homeOverride = path;
}

QString applicationSupportDirectory(bool create)
{
    QString folder;
    {
        std::lock_guard lock(overrideMutex);
        folder = overrideOr(appSupportOverride, "TARNWICK_APP_SUPPORT");
    }
    if (folder.isEmpty()) {
#ifdef Q_OS_MACOS
        folder = homeDirectory() + QStringLiteral("/Library/Application Support");
#else
        const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        folder = QDir::isAbsolutePath(xdg) ? xdg : homeDirectory() + QStringLiteral("/.local/share");
#endif
    }
    if (create && !QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            return {};
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    return folder;
}

QString userCacheDirectory()
{
    bool rehomed = false;
    {
        std::lock_guard lock(overrideMutex);
        const QString overridden = overrideOr(cacheOverride, "TARNWICK_CACHE");
        if (!overridden.isEmpty())
            return overridden;
        rehomed = !overrideOr(homeOverride, "TARNWICK_HOME").isEmpty();
    }
#ifdef Q_OS_MACOS
    Q_UNUSED(rehomed);
    return homeDirectory() + QStringLiteral("/Library/Caches");
#else
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    // A cache folder set for the real home would escape a re-homed run.
    if (QDir::isAbsolutePath(xdg) && !rehomed)
        return xdg;
    return homeDirectory() + QStringLiteral("/.cache");
#endif
}

void setUserCacheOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    cacheOverride = path;
}

void setApplicationSupportOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    appSupportOverride = path;
}

QString mailDirectory()
{
    return homeDirectory() + QStringLiteral("/Library/Mail");
}

bool isSampleHome()
{
    return QFileInfo(homeDirectory() + QLatin1Char('/') + QLatin1String(sampleHomeMarkName)).isFile();
}

QString privateTemporaryDirectory()
{
    return privateFolder().path;
}

void removePrivateTemporaryDirectory()
{
    privateFolder().remove();
}

int removeStaleTemporaryDirectories(const QString& parent)
{
    int removed = 0;
    const QStringList names
        = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isPrivateTemporaryFolderName(name))
            continue;
        const QByteArray folder = QFile::encodeName(parent + QLatin1Char('/') + name);
        struct stat info {};
        if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const int lock = ::open((folder + '/' + ownerLockName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        bool stale = false;
        if (lock >= 0)
            stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        else
            stale = errno == ENOENT && isUnlockedLegacyFolder(folder, info);
        // The lock stays held while the folder goes, so a second start
        // cleaning up at the same moment leaves it to this one.
        if (stale) {
            removeTree(folder);
            ++removed;
        }
        if (lock >= 0)
            ::close(lock);
    }
    return removed;
}

QString createTemporaryFile(const QString& prefix, const QString& suffix)
{
    const QString folder = privateTemporaryDirectory();
    if (folder.isEmpty())
        return {};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder + QLatin1Char('/') + prefix
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace Platform
