#include "platform/Paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <pwd.h>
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

struct PrivateTemporaryFolder {
    QString path;
    PrivateTemporaryFolder()
    {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tarnwick-XXXXXX";
        if (char* made = mkdtemp(pattern.data()))
            path = QString::fromLocal8Bit(made);
    }
    ~PrivateTemporaryFolder() { remove(); }
    void remove()
    {
        if (!path.isEmpty())
            nftw(path.toLocal8Bit().constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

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

QString privateTemporaryDirectory()
{
    return privateFolder().path;
}

void removePrivateTemporaryDirectory()
{
    privateFolder().remove();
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
