#include "mailstore/MailClientDatabase.h"

#include "mailstore/SqliteConnection.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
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

MailClientDatabaseOpening mailClientDatabaseOpening(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A "-wal" entry of any kind (a dangling link included) counts as a
    // writer's: the usual open is then the careful one.
    if (!path.isEmpty() && !entryExists(encoded + "-wal") && headerSaysWriteAheadLog(path))
        return {sqliteFileURI(path) + "?mode=ro&immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, true};
    return {encoded, SQLITE_OPEN_READONLY, false};
}

QString mailClientDatabaseArgument(const QString& path)
{
    const MailClientDatabaseOpening opening = mailClientDatabaseOpening(path);
    if (opening.immutable)
        return QString::fromLatin1(opening.name);
    // The shell reads any name that begins with "file:" as a URI.
    return path.startsWith(QLatin1String("file:")) ? QStringLiteral("./") + path : path;
}

int openMailClientDatabase(SqliteConnection& connection, const QString& path)
{
    const MailClientDatabaseOpening opening = mailClientDatabaseOpening(path);
    return connection.open(opening.name.constData(), opening.flags);
}

} // namespace MailDataScanner
