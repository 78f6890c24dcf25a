/*
 * Copies an earlier version's caches, index copies and search databases from one folder into
 * another, within a byte budget. Names are matched against fixed patterns, then listed as
 * candidates, ordered, planned by size and copied one by one. The source folders stay open from
 * the listing to the last copy, and files are reached through those descriptors rather than by
 * path. A file that fails is noted with its reason and the loop goes on.
 */
#include "platform/EarlierVersionFiles.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Platform {

namespace {

// The caches and snapshots the stores write (records/CorvaneStores.h,
// the library's derived cache).
const char* const cacheNames[] = {
    "last-scan-cache.json",
    "home-scan-snapshot.json",
    "archive-library-snapshot.json",
    "mail-account-cache.json",
    "archived-original-presence-cache.json",
    "archive-library-derived-cache.json",
};

constexpr char indexCacheFolder[] = "index-cache";

bool isSearchDatabaseName(const QString& name)
{
    // "-shm" is left out: the index of a log that SQLite makes again.
    static const QRegularExpression pattern(QStringLiteral("^search-[0-9a-f]{1,16}\\.sqlite(-short)?(-wal)?$"));
    // "search-1a2f.sqlite", "search-1a2f.sqlite-short" and either one with "-wal" match; uppercase
    // hex digits do not.
    return pattern.match(name).hasMatch();
}

bool isIndexCopyName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{1,16}\\.json(\\.stamp)?$"));
    return pattern.match(name).hasMatch();
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Candidate {
    QString relative;
    // Borrowed from the source folder or its index-cache folder, so both must stay open until the
    // copy loop is done.
    int folderFd = -1; // not owned
    QByteArray name;
    qint64 size = 0;
    bool search = false;
    // A search database and its log go together or not at all: a log
    // without its database would be read as one of a new database.
    QString group() const
    {
        // "search-1a.sqlite-short-wal" belongs to "search-1a.sqlite-short", which is a group apart
        // from "search-1a.sqlite".
        return search && relative.endsWith(QLatin1String("-wal")) ? relative.chopped(4) : relative;
    }
};

// Copies the data regions of the open file, leaving its holes as holes; 0 or
// the errno of the failure.
int copyData(int from, int to, qint64 size)
{
    std::vector<char> buffer(1 << 20);
    off_t position = 0;
    while (position < size) {
        off_t data = ::lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            data = position; // no hole support: read it all
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        if (::lseek(from, data, SEEK_SET) < 0)
            return errno;
        // Each block is written at the offset it was read from, so the ranges skipped above are
        // never written and stay holes.
        for (off_t at = data; at < hole;) {
            const ssize_t got = ::read(from, buffer.data(), std::min<size_t>(buffer.size(), size_t(hole - at)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0) {
                hole = at;
                break;
            }
            if (::pwrite(to, buffer.data(), size_t(got), at) != got)
                return errno ? errno : EIO;
            at += got;
        }
        position = hole;
        if (position >= size)
            break;
    }
    // A hole at the end has had no write to extend the file: with data in the first 1 MiB of 10
    // MiB, this sets the length to 10 MiB.
    if (::ftruncate(to, size) != 0)
        return errno;
    return 0;
}

} // namespace

bool isApplicationFileName(const QString& relativePath)
{
    // "index-cache/1a.json" has two parts and is tested as an index copy; a single part must be a
    // cache or a search database; anything deeper is refused.
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() == 2)
        return parts[0] == QLatin1String(indexCacheFolder) && isIndexCopyName(parts[1]);
    if (parts.size() != 1)
        return false;
    const QString& name = parts[0];
    return std::any_of(std::begin(cacheNames), std::end(cacheNames),
                       [&](const char* cache) { return name == QLatin1String(cache); })
        || isSearchDatabaseName(name);
}

EarlierFilesCopy copyEarlierFiles(const QString& source, const QString& target, qint64 budget)
{
    EarlierFilesCopy copy;
    // O_NOFOLLOW on the folder itself: a link standing for the old folder
    // points anywhere (a whole drive), and is not Tarnwick's.
    const int sourceFd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sourceFd < 0) {
        // Kept before lstat can overwrite errno. The lstat only serves to give a link a clearer
        // reason than the failed open does.
        const int error = errno;
        struct stat info {};
        const bool link = ::lstat(QFile::encodeName(source).constData(), &info) == 0 && S_ISLNK(info.st_mode);
        copy.left << QStringLiteral(".: ") + (link ? QStringLiteral("a link, not followed") : errorText(error));
        return copy;
    }
    const int targetFd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (targetFd < 0) {
        copy.left << QStringLiteral("*: ") + errorText(errno);
        ::close(sourceFd);
        return copy;
    }

    QList<Candidate> candidates;
    QList<int> openFolders;
    const auto list = [&](int folderFd, const QString& prefix) {
        // closedir closes the descriptor it was given, so the listing gets a duplicate and
        // folderFd remains usable for opening the candidates later.
        DIR* listing = ::fdopendir(::dup(folderFd));
        if (!listing)
            return;
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QString relative = prefix + QFile::decodeName(name);
            // Only the top level can lead into this folder. It is opened here and listed after the
            // source folder, so the listing goes no deeper than one level.
            if (prefix.isEmpty() && relative == QLatin1String(indexCacheFolder)) {
                const int inner = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) {
                    copy.left << relative + QStringLiteral(": ") + errorText(errno);
                    continue;
                }
                openFolders << inner;
                continue;
            }
            if (!isApplicationFileName(relative))
                continue;
            struct stat info {};
            // Looks at the entry itself, so a link is reported as not a regular file instead of
            // being judged by what it points to.
            if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                copy.left << relative + QStringLiteral(": ") + errorText(errno);
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                copy.left << relative + QStringLiteral(": not a regular file");
                continue;
            }
            candidates.append({relative, folderFd, name, qint64(info.st_size), isSearchDatabaseName(relative)});
        }
        ::closedir(listing);
    };
    list(sourceFd, QString());
    if (!openFolders.isEmpty())
        list(openFolders.first(), QLatin1String(indexCacheFolder) + QLatin1Char('/'));

    // The caches first (a start reads them), then the search databases,
    // smallest first, while the budget lasts.
    QHash<QString, qint64> groupSizes;
    // A database of 300 bytes and its log of 20 count as 320 under the database's name.
    for (const Candidate& candidate : candidates)
        groupSizes[candidate.group()] += candidate.size;
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.search != b.search)
            return !a.search;
        if (!a.search)
            return false;
        const qint64 aSize = groupSizes.value(a.group());
        const qint64 bSize = groupSizes.value(b.group());
        // Among equal sizes the name decides, which puts a database before its own log, the log's
        // name being the longer one. The copy loop relies on that order to skip a log whose
        // database failed.
        return aSize != bSize ? aSize < bSize : a.relative < b.relative;
    });
    QSet<QString> planned;
    qint64 plannedBytes = 0;
    for (const Candidate& candidate : candidates) {
        const qint64 size = groupSizes.value(candidate.group());
        // Only the database's own entry, or a cache, equals its group, so a group is counted once
        // and a log alone is never planned. A group that does not fit is passed over, not the end
        // of the plan: with a budget of 100, caches of 30 and 80 and then a database of 60, the 30
        // and the 60 go.
        if (candidate.relative == candidate.group() && plannedBytes + size <= budget) {
            planned.insert(candidate.group());
            plannedBytes += size;
        }
    }
    QSet<QString> failed;
    int indexCacheFd = -1;
    for (const Candidate& candidate : candidates) {
        if (!planned.contains(candidate.group())) {
            const bool alone = candidate.relative != candidate.group()
                && std::none_of(candidates.begin(), candidates.end(),
                                [&](const Candidate& other) { return other.relative == candidate.group(); });
            copy.left << candidate.relative
                    + (alone ? QStringLiteral(": a log without its database")
                             : QStringLiteral(": over the size copied at start-up"));
            continue;
        }
        if (failed.contains(candidate.group())) {
            copy.left << candidate.relative + QStringLiteral(": its database could not be copied");
            continue;
        }
        const auto leave = [&](const QString& reason) {
            copy.left << candidate.relative + QStringLiteral(": ") + reason;
            // Marks the whole group, so a log that comes later is not copied without its database.
            failed.insert(candidate.group());
        };
        int intoFd = targetFd;
        QByteArray intoName = candidate.name;
        if (candidate.relative.contains(QLatin1Char('/'))) {
            // Made when the first index copy needs it. The result of mkdirat is ignored because
            // the folder may exist already; the open that follows decides.
            if (indexCacheFd < 0) {
                (void)::mkdirat(targetFd, indexCacheFolder, 0700);
                indexCacheFd = ::openat(targetFd, indexCacheFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (indexCacheFd < 0) {
                leave(errorText(errno));
                continue;
            }
            intoFd = indexCacheFd;
        }
        // The entry may have changed since it was listed: O_NOFOLLOW refuses a link, O_NONBLOCK
        // keeps a pipe from blocking the open, and the fstat below checks the type again on the
        // opened file.
        const int from = ::openat(candidate.folderFd, candidate.name.constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (from < 0) {
            leave(errorText(errno));
            continue;
        }
        struct stat info {};
        if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
            leave(QStringLiteral("not a regular file"));
            ::close(from);
            continue;
        }
        // O_EXCL leaves a file already in the target untouched; the candidate is then reported as
        // left.
        const int to
            = ::openat(intoFd, intoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (to < 0) {
            leave(errorText(errno));
            ::close(from);
            continue;
        }
        // Uses the size of the opened file, which can differ from the listed size the plan was
        // made with.
        int error = copyData(from, to, qint64(info.st_size));
        ::close(from);
        // A write error may surface only at close; an earlier error from the copy takes
        // precedence.
        if (::close(to) != 0 && error == 0)
            error = errno;
        // Removes the partial copy. O_EXCL made sure that this call created it.
        if (error != 0) {
            ::unlinkat(intoFd, intoName.constData(), 0);
            leave(errorText(error));
            continue;
        }
        copy.copied << candidate.relative;
        copy.bytes += qint64(info.st_size);
    }
    if (indexCacheFd >= 0)
        ::close(indexCacheFd);
    for (const int fd : openFolders)
        ::close(fd);
    ::close(targetFd);
    ::close(sourceFd);
    // Reasons were gathered during both listing and copying; sorting makes their order independent
    // of that, while copied keeps the order of copying.
    copy.left.sort();
    return copy;
}

} // namespace Platform
