#include "mailstore/MailClientDatabase.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/SqliteConnection.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailDataScanner {

namespace {

// The file's header says write-ahead-log mode (format versions 2 and 2 at
// offsets 18 and 19). Read through SQLite's own file layer: a descriptor of
// this process opened and closed on the file beside it would drop every POSIX
// lock the process's own connections hold on it. Only a regular file is
// opened, so that a FIFO at the path cannot hold the reader.
bool headerSaysWriteAheadLog(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    sqlite3* db = nullptr;
    const QByteArray uri = sqliteFileURI(path) + "?mode=ro&immutable=1";
    bool wal = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_file* file = nullptr;
        unsigned char header[20] = {};
        static const char magic[] = "SQLite format 3";
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods
            && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK)
            wal = std::equal(magic, magic + sizeof magic, header) && header[18] == 2 && header[19] == 2;
    }
    sqlite3_close(db);
    return wal;
}

bool entryExists(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 || errno != ENOENT;
}

// Which version of a file a private copy was taken from.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> regularFileStamp(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp {info.st_dev, info.st_ino, info.st_size,
                      qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Copies a regular file (never through a link) into a file of the private
// folder that exists already or is made here with mode 0600.
bool copyRegularFile(const QByteArray& from, const QByteArray& to, bool makeTarget)
{
    const int source = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return false;
    struct stat info {};
    const int target = ::fstat(source, &info) == 0 && S_ISREG(info.st_mode)
        ? ::open(to.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (makeTarget ? O_CREAT | O_EXCL : O_TRUNC), 0600)
        : -1;
    bool copied = target >= 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (copied) {
        const ssize_t got = ::read(source, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t written = 0; copied && written < got;) {
            const ssize_t put = ::write(target, buffer.constData() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            copied = put > 0;
            written += std::max<ssize_t>(put, 0);
        }
    }
    ::close(source);
    if (target >= 0 && ::close(target) != 0)
        copied = false;
    return copied;
}

void removeCopy(const QString& copy)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((QFile::encodeName(copy) + suffix).constData());
}

// The index and its log copied into the private folder, the log folded into
// the copy there (a database with no log beside it, which a read-only open
// reads whole and leaves as it is); empty when that cannot be done. SQLite's
// own recovery of the log keeps only what the mail client had committed, so a
// log copied in the middle of a write gives the index as of its last commit.
QString makePrivateCopy(const QString& path)
{
    const QString copy = Platform::createTemporaryFile(QStringLiteral("brisklet-index-"), QStringLiteral(".sqlite"));
    if (copy.isEmpty())
        return {};
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray copyName = QFile::encodeName(copy);
    bool folded
        = copyRegularFile(encoded, copyName, false) && copyRegularFile(encoded + "-wal", copyName + "-wal", true);
    if (folded) {
        SqliteConnection db;
        folded = db.open(copyName.constData(), SQLITE_OPEN_READWRITE) == SQLITE_OK && db;
        sqlite3_stmt* statement = nullptr;
        if (folded && sqlite3_prepare_v2(db.get(), "PRAGMA journal_mode=DELETE;", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            folded = mode && qstricmp(mode, "delete") == 0;
        } else {
            folded = false;
        }
        sqlite3_finalize(statement);
    }
    if (folded && !entryExists(copyName + "-wal"))
        return copy;
    removeCopy(copy);
    return {};
}

struct PrivateCopy {
    FileStamp index;
    FileStamp log;
    QString path; // empty: none could be made of these versions
    std::chrono::steady_clock::time_point made;
    // The room the temporary folder had when a copy of these versions proved
    // too large for it (it left no room for the queries' output): none is
    // made again until there is more.
    std::optional<qint64> roomTooSmall;
};

// A copy that could not be made (a full disk) is tried again after this
// long, not for every one of the many queries of a scan.
constexpr std::chrono::seconds copyRetryAfter {30};

std::mutex copiesMutex;
QHash<QString, PrivateCopy> copies;
std::atomic<bool> copiesRefused {false};

// The room a copy of these versions needs in the temporary folder: the index
// and its log while the log is folded into the copy (which grows by at most
// the log), and beside the copy room for the output of the queries that read
// it, which is made of what the index holds.
qint64 roomNeededForCopy(const FileStamp& index, const FileStamp& log)
{
    constexpr qint64 leastRoomForQueries = qint64(32) << 20;
    return qint64(index.size) + 2 * qint64(log.size) + std::max<qint64>(index.size, leastRoomForQueries);
}

std::optional<qint64> temporaryFolderRoom()
{
    const QString folder = Platform::privateTemporaryDirectory();
    return folder.isEmpty() ? std::nullopt : Platform::volumes().availableBytes(folder);
}

// Whether a copy of these versions is to be made now: none was made or
// refused a moment ago, and the temporary folder has room for it (a figure
// the system does not give is no reason to refuse).
bool copyDue(const PrivateCopy* known, const FileStamp& index, const FileStamp& log,
             std::chrono::steady_clock::time_point now, const std::optional<qint64>& room)
{
    if (copiesRefused.load())
        return false;
    const bool sameVersions = known && known->index == index && known->log == log;
    if (sameVersions && !known->path.isEmpty())
        return false;
    if (sameVersions && now - known->made < copyRetryAfter)
        return false;
    if (!room)
        return true;
    if (sameVersions && known->roomTooSmall && *room <= *known->roomTooSmall)
        return false;
    return *room >= roomNeededForCopy(index, log);
}

// The private copy of the index and its log as they are now: made on the
// first read and reused by every later one (the index may be hundreds of
// megabytes); made again when either file changed. None is made where it
// would leave the temporary folder too little room for the queries' output:
// every query would then fail, where the main file alone can be read.
std::optional<QString> privateCopyOf(const QString& path, const FileStamp& index, const FileStamp& log)
{
    std::lock_guard lock(copiesMutex);
    const auto now = std::chrono::steady_clock::now();
    const auto known = copies.constFind(path);
    const PrivateCopy* previous = known != copies.cend() ? &*known : nullptr;
    if (previous && previous->index == index && previous->log == log && !previous->path.isEmpty())
        return previous->path;
    const std::optional<qint64> room = temporaryFolderRoom();
    if (!copyDue(previous, index, log, now, room)) {
        if (!previous || previous->index != index || previous->log != log)
            copies.insert(path, {index, log, {}, now, room});
        return std::nullopt;
    }
    if (previous && !previous->path.isEmpty())
        removeCopy(previous->path);
    const QString copy = makePrivateCopy(path);
    copies.insert(path, {index, log, copy, now, std::nullopt});
    return copy.isEmpty() ? std::nullopt : std::optional<QString>(copy);
}

// A "-wal" file beside the index but no "-shm": a copy taken mid-write.
bool copiedMidWrite(const QByteArray& encoded, std::optional<FileStamp>& index, std::optional<FileStamp>& log)
{
    if (entryExists(encoded + "-shm"))
        return false;
    index = regularFileStamp(encoded);
    log = regularFileStamp(encoded + "-wal");
    return index && log;
}

} // namespace

QByteArray sqliteFileURI(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray uri = QByteArrayLiteral("file://");
    uri.reserve(uri.size() + bytes.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (kept) {
            uri += byte;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0f];
        }
    }
    return uri;
}

std::optional<qint64> privateCopyPending(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::optional<FileStamp> index;
    std::optional<FileStamp> log;
    if (path.isEmpty() || !copiedMidWrite(encoded, index, log) || log->size == 0 || !headerSaysWriteAheadLog(path))
        return std::nullopt;
    std::lock_guard lock(copiesMutex);
    const auto known = copies.constFind(path);
    if (!copyDue(known != copies.cend() ? &*known : nullptr, *index, *log, std::chrono::steady_clock::now(),
                 temporaryFolderRoom()))
        return std::nullopt;
    return qint64(index->size) + qint64(log->size);
}

bool givePrivateCopyUpForRoom(const QString& path, const QByteArray& openedName)
{
    std::lock_guard lock(copiesMutex);
    const auto known = copies.find(path);
    if (known == copies.end() || known->path.isEmpty() || QFile::encodeName(known->path) != openedName)
        return false;
    removeCopy(known->path);
    known->path.clear();
    known->made = std::chrono::steady_clock::now();
    // The room it leaves now is the room the copy was too large for.
    known->roomTooSmall = temporaryFolderRoom();
    return true;
}

MailClientDatabaseOpening mailClientDatabaseOpening(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A "-wal" entry of any kind (a dangling link included) counts as a
    // writer's, the usual open then being the careful one; only a regular
    // "-wal" file with no "-shm" beside it is a copy taken mid-write.
    if (path.isEmpty())
        return {encoded, SQLITE_OPEN_READONLY, false};
    const MailClientDatabaseOpening immutable {sqliteFileURI(path) + "?mode=ro&immutable=1",
                                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, true};
    if (!entryExists(encoded + "-wal"))
        return headerSaysWriteAheadLog(path) ? immutable : MailClientDatabaseOpening {encoded, SQLITE_OPEN_READONLY};
    std::optional<FileStamp> index;
    std::optional<FileStamp> log;
    if (!copiedMidWrite(encoded, index, log) || !headerSaysWriteAheadLog(path))
        return {encoded, SQLITE_OPEN_READONLY, false};
    // An empty log holds nothing to read.
    if (log->size == 0)
        return immutable;
    if (const std::optional<QString> copy = privateCopyOf(path, *index, *log))
        return {QFile::encodeName(*copy), SQLITE_OPEN_READONLY, false, MailClientDatabaseReading::wholeFromPrivateCopy};
    MailClientDatabaseOpening mainOnly = immutable;
    mainOnly.reading = MailClientDatabaseReading::mainFileOnly;
    return mainOnly;
}

QString mailClientDatabaseReadingNote(const QString& path)
{
    return mailClientDatabaseReadingNote(mailClientDatabaseOpening(path).reading);
}

QString mailClientDatabaseReadingNote(MailClientDatabaseReading reading)
{
    switch (reading) {
    case MailClientDatabaseReading::whole:
        return {};
    case MailClientDatabaseReading::wholeFromPrivateCopy:
        return L("这份 Mail 数据是在 Mail 正在写入时复制的：索引连同 Mail 还没写回索引的改动已完整读取（读的是本 App "
                 "临时文件夹里的一份副本），Mail 数据目录没有任何改动。");
    case MailClientDatabaseReading::mainFileOnly:
        return L(
            "这份 Mail 数据是在 Mail 正在写入时复制的，而本 App 没能在临时文件夹“%@”里另存一份索引：只读取了索引"
            "主文件里的内容，Mail 最后写入的邮件可能不在其中。请确认这个文件夹可以写入、它所在的磁盘有足够空间，然后"
            "再试一次；或在 Mac 上完全退出 Mail 后重新复制 Mail 数据目录。",
            // The folder the user can free or change with TMPDIR: this
            // process's own folder in it is gone when the program ends.
            QDir::toNativeSeparators(QDir::tempPath()));
    }
    return {};
}

void setPrivateCopiesRefusedForTesting(bool refused)
{
    copiesRefused.store(refused);
    std::lock_guard lock(copiesMutex);
    for (const PrivateCopy& copy : std::as_const(copies)) {
        if (!copy.path.isEmpty())
            removeCopy(copy.path);
    }
    copies.clear();
}

QString mailClientDatabaseArgument(const QString& path)
{
    return mailClientDatabaseArgument(path, mailClientDatabaseOpening(path));
}

QString mailClientDatabaseArgument(const QString& path, const MailClientDatabaseOpening& opening)
{
    if (opening.immutable)
        return QString::fromLatin1(opening.name);
    if (opening.reading == MailClientDatabaseReading::wholeFromPrivateCopy)
        return QFile::decodeName(opening.name);
    // The shell reads any name that begins with "file:" as a URI.
    return path.startsWith(QLatin1String("file:")) ? QStringLiteral("./") + path : path;
}

int openMailClientDatabase(SqliteConnection& connection, const QString& path)
{
    const MailClientDatabaseOpening opening = mailClientDatabaseOpening(path);
    return connection.open(opening.name.constData(), opening.flags);
}

} // namespace MailDataScanner
