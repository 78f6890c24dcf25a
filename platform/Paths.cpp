#include "platform/Paths.h"

#include "platform/EarlierVersionFiles.h"
#include "platform/SystemLog.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // Why the folder could not be made (a read-only or missing temporary folder).
    int failure = 0;
    PrivateTemporaryFolder()
    {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tarnwick-XXXXXX";
        if (char* made = mkdtemp(pattern.data())) {
            path = QString::fromLocal8Bit(made);
            lockFd = lockFolderForThisProcess(pattern);
        } else {
            failure = errno;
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

namespace {

constexpr char applicationName[] = "Tarnwick";

bool supportOverridden()
{
    std::lock_guard lock(overrideMutex);
    return !overrideOr(appSupportOverride, "TARNWICK_APP_SUPPORT").isEmpty();
}

// A folder of the XDG base directories: the variable when it holds an absolute
// path, else the fallback in the user's own home. TARNWICK_HOME never moves it:
// the store it names may be a copy or a mounted backup.
QString userBaseFolder(const char* variable, const char* fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(fromEnvironment))
        return QDir::cleanPath(fromEnvironment);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

// Makes the folder with its missing parents; a folder made here is private.
bool makePrivateFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

QString canonicalFolder(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

bool isLogName(const QString& name)
{
    return name.endsWith(QLatin1String(".log")) || name.endsWith(QLatin1String(".log.1"));
}

// What could not be brought along stays where it was and is named in the log
// folder, so that one unreadable file neither blocks the rest nor makes every
// start try again.
void logEarlierFilesLeft(const QString& logFolder, const QString& source, const QStringList& left)
{
    if (left.isEmpty())
        return;
    QByteArray text = "[EarlierFiles] " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + " left in "
        + QFile::encodeName(source) + ":\n";
    for (const QString& line : left) {
        text += "  " + line.toUtf8() + '\n';
        systemLog().write(QStringLiteral("[EarlierFiles] left ") + source + QLatin1Char('/') + line);
    }
    if (!makePrivateFolder(logFolder))
        return;
    QFile log(logFolder + QStringLiteral("/earlier-version-files.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(text);
}

// Earlier versions kept a home's files inside the mail home it read
// ("<home>/.local/share/Tarnwick"), and those of the user's own home loose in
// "<data>/Tarnwick", where the homes' own folders are now. The first
// resolution brings them into the home's folder: copied out of the mail home
// (which is never written to), moved out of Tarnwick's own folder. Only the
// files Tarnwick writes go (never a link, nor another file that happens to
// lie there), and what could not go is logged and left: the home's folder
// stands afterwards all the same, which marks the work done. Logs are not
// carried out of a mail home: each start begins its own.
void bringEarlierFilesAlong(const QString& parent, const QString& folder)
{
    static std::mutex mutex;
    static QSet<QString> settled;
    std::lock_guard guard(mutex);
    if (settled.contains(folder))
        return;
    settled.insert(folder);
    if (QFileInfo::exists(folder))
        return;
    const QString home = canonicalFolder(homeDirectory());
    const bool ownHome = home == canonicalFolder(QDir::homePath());
    const QString source = ownHome ? parent : home + QStringLiteral("/.local/share/") + QLatin1String(applicationName);
    struct stat sourceInfo {};
    if (::lstat(QFile::encodeName(source).constData(), &sourceInfo) != 0)
        return;
    if (S_ISDIR(sourceInfo.st_mode) && canonicalFolder(source) == canonicalFolder(folder))
        return;
    QStringList names;
    if (ownHome && S_ISDIR(sourceInfo.st_mode)) {
        for (const QString& name :
             QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (isApplicationFileName(name) || name == QLatin1String("index-cache") || isLogName(name))
                names << name;
        }
        if (names.isEmpty())
            return;
    }
    if (!makePrivateFolder(parent))
        return;
    const QString logFolder = applicationLogFolder(false);
    // Another process may be bringing the same files along at this moment.
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return;
    if (::flock(parentFd, LOCK_EX) == 0 && !QFileInfo::exists(folder)) {
        QByteArray making = QFile::encodeName(parent + QStringLiteral("/.arriving-XXXXXX"));
        if (::mkdtemp(making.data())) {
            const QString made = QFile::decodeName(making);
            QStringList left;
            bool brought = false;
            if (!ownHome) {
                const EarlierFilesCopy copy = copyEarlierFiles(source, made);
                left = copy.left;
                brought = !copy.copied.isEmpty() || !copy.left.isEmpty();
            } else {
                for (const QString& name : names) {
                    const QString from = source + QLatin1Char('/') + name;
                    const QString to
                        = isLogName(name) ? logFolder + QLatin1Char('/') + name : made + QLatin1Char('/') + name;
                    if (isLogName(name) && !makePrivateFolder(logFolder))
                        continue;
                    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
                        left << name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                }
                brought = true;
            }
            // Taken even when something was left: the next start does not
            // try again, and what was left is named in the log.
            const bool taken = brought && ::rename(making.constData(), QFile::encodeName(folder).constData()) == 0;
            if (!taken && ownHome) {
                for (const QString& name : QDir(made).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                    ::rename(QFile::encodeName(made + QLatin1Char('/') + name).constData(),
                             QFile::encodeName(source + QLatin1Char('/') + name).constData());
                ::rmdir(making.constData());
            } else if (!taken) {
                removeTree(making);
            }
            if (taken)
                logEarlierFilesLeft(logFolder, source, left);
        }
    }
    ::close(parentFd);
}

} // namespace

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
        folder = userBaseFolder("XDG_DATA_HOME", ".local/share");
#endif
    }
    if (create && !makePrivateFolder(folder))
        return {};
    return folder;
}

QString mailHomeKey()
{
    // Asked for every log line: the last answer is kept for its home.
    static std::mutex mutex;
    static QString lastHome;
    static QString lastKey;
    const QString given = homeDirectory();
    std::lock_guard guard(mutex);
    if (given == lastHome && !lastKey.isEmpty())
        return lastKey;
    const QString home = canonicalFolder(given);
    QByteArray label = QFile::encodeName(home.mid(home.lastIndexOf(QLatin1Char('/')) + 1)).left(32);
    for (char& byte : label) {
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '.' || byte == '_' || byte == '-';
        if (!kept)
            byte = '_';
    }
    // A hidden folder would look like one being made.
    if (label.startsWith('.'))
        label[0] = '_';
    if (label.isEmpty())
        label = "home";
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(home), QCryptographicHash::Sha256).toHex().left(16);
    lastHome = given;
    lastKey = QString::fromLatin1(label + '-' + digest);
    return lastKey;
}

QString applicationFolder(bool create)
{
#ifndef Q_OS_MACOS
    if (!supportOverridden()) {
        const QString parent = applicationSupportDirectory(false) + QLatin1Char('/') + QLatin1String(applicationName);
        const QString folder = parent + QLatin1Char('/') + mailHomeKey();
        bringEarlierFilesAlong(parent, folder);
        if (create && !makePrivateFolder(parent))
            return {};
        return folder;
    }
#endif
    const QString support = applicationSupportDirectory(create);
    return support.isEmpty() ? QString() : support + QLatin1Char('/') + QLatin1String(applicationName);
}

QString applicationLogFolder(bool create)
{
#ifndef Q_OS_MACOS
    if (!supportOverridden()) {
        const QString parent
            = userBaseFolder("XDG_STATE_HOME", ".local/state") + QLatin1Char('/') + QLatin1String(applicationName);
        if (create && !makePrivateFolder(parent))
            return {};
        return parent + QLatin1Char('/') + mailHomeKey();
    }
#endif
    return applicationFolder(create);
}

QString userCacheDirectory()
{
    {
        std::lock_guard lock(overrideMutex);
        const QString overridden = overrideOr(cacheOverride, "TARNWICK_CACHE");
        if (!overridden.isEmpty())
            return overridden;
    }
#ifdef Q_OS_MACOS
    return homeDirectory() + QStringLiteral("/Library/Caches");
#else
    return userBaseFolder("XDG_CACHE_HOME", ".cache");
#endif
}

QString applicationCacheFolder(bool create)
{
    bool overridden = false;
    {
        std::lock_guard lock(overrideMutex);
        overridden = !overrideOr(cacheOverride, "TARNWICK_CACHE").isEmpty();
    }
    QString folder = userCacheDirectory();
#ifndef Q_OS_MACOS
    if (!overridden) {
        const QString parent = folder + QLatin1Char('/') + QLatin1String(applicationName);
        if (create && !makePrivateFolder(parent))
            return {};
        folder = parent + QLatin1Char('/') + mailHomeKey();
    }
#else
    Q_UNUSED(overridden);
#endif
    if (create && !makePrivateFolder(folder))
        return {};
    return folder;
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

QString documentsDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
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

QString createTemporaryFile(const QString& prefix, const QString& suffix, int* failure)
{
    const auto fail = [failure](int error) {
        if (failure)
            *failure = error;
        return QString();
    };
    const QString folder = privateTemporaryDirectory();
    if (folder.isEmpty())
        return fail(privateFolder().failure);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder + QLatin1Char('/') + prefix
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    return fail(EEXIST);
}

} // namespace Platform
