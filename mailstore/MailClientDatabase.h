#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class SqliteConnection;

// How the mail client's own databases (its "Envelope Index", the system's
// accounts database) are opened, by the SQLite library and by the shell alike:
// for reading, and so that reading creates and changes no file beside them.
namespace MailDataScanner {

// What a reading of the database holds.
enum class MailClientDatabaseReading {
    // The database beside its own log, or with no log to read.
    whole,
    // A copy taken while the mail client was writing: a "-wal" file beside
    // it but no "-shm". Read whole, log included, from a private copy of both.
    wholeFromPrivateCopy,
    // The same, but no private copy could be made: only what the main file
    // holds was read, and what the mail client wrote last may be missing.
    mainFileOnly,
};

struct MailClientDatabaseOpening {
    // What SQLite is given: the path itself, or a "file:" URI naming it.
    QByteArray name;
    // The open flags for sqlite3_open_v2 (read-only, with SQLITE_OPEN_URI for a URI).
    int flags = 0;
    // Opened as a file nobody writes: no lock, no "-wal" or "-shm" file.
    bool immutable = false;
    MailClientDatabaseReading reading = MailClientDatabaseReading::whole;
};

// A database in write-ahead-log mode with no "-wal" file beside it is not
// open in any writer (the last one to close it removed the file): it is read
// as immutable, since even a read-only connection would otherwise create its
// "-wal" and "-shm" files (and fail where the folder cannot be written, as on
// a read-only copy of a store). A "-wal" file means the mail client has it
// open and may be writing: the usual read-only open, which takes part in its
// locking and reads the log's pages. A database in rollback-journal mode (or
// none at all) is opened the usual read-only way, which makes no file.
//
// A "-wal" file with no "-shm" beside it is a copy taken while the mail client
// was writing (no running client lacks its "-shm"): SQLite would make the
// "-shm" beside the index to read the log, and fail ("unable to open
// database file") where it cannot. Such a database is copied once, with its
// log, into the process's private temporary folder, the log folded into the
// copy there, and the copy is read instead; the copy is made again only when
// the index or its log changes, and goes with the folder at exit. When no copy
// can be made, or it would leave the temporary folder too little room for the
// queries' own output (which goes to the same folder), the main file alone is
// read as immutable.
MailClientDatabaseOpening mailClientDatabaseOpening(const QString& path);

// The bytes the next reading of the database at path copies before it reads
// (the index and its log, for a copy taken mid-write whose private copy is
// due); none when it is read without copying.
std::optional<qint64> privateCopyPending(const QString& path);

// A query that read the private copy named `openedName` found the temporary
// folder full: the copy goes, and the main file alone is read from now on,
// until the folder has more room than it had when the copy was made. False
// when that copy is no longer the one in use (nothing changes).
bool givePrivateCopyUpForRoom(const QString& path, const QByteArray& openedName);

// The plain words a user is told about how the database at path was read (a
// copy taken mid-write read whole, or only its main file); empty when it was
// read as it is.
QString mailClientDatabaseReadingNote(const QString& path);
// The same words for a reading already made.
QString mailClientDatabaseReadingNote(MailClientDatabaseReading reading);

// Test seam: the private copies cannot be made (as when the temporary folder
// is full); false restores.
void setPrivateCopiesRefusedForTesting(bool refused);

// The same as the shell's database argument.
QString mailClientDatabaseArgument(const QString& path);
// The same for an opening worked out already.
QString mailClientDatabaseArgument(const QString& path, const MailClientDatabaseOpening& opening);

// Opens the database through the library as above; SQLite's result code.
int openMailClientDatabase(SqliteConnection& connection, const QString& path);

// "file://" and the absolute path's bytes with everything but letters,
// digits, "-._~" and "/" percent-encoded, so that no "?", "#", "%" or other
// byte of a folder name is read as part of the URI's syntax.
QByteArray sqliteFileURI(const QString& path);

} // namespace MailDataScanner
