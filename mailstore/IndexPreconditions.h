#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace MailDataScanner {

class MailIndexQueryError;

// The first test of every index query that reports "cannot tell" or an empty
// result without starting anything: a file exists at the index path and the
// SQLite shell can be used (unusableShell()).
bool indexAndShellAvailable(const QString& envelopeIndexPath);
// Why the SQLite shell cannot read the index, or none while it can: no
// executable file at its path (shellMissing); for a program TARNWICK_SQLITE3
// names, also a folder there (shellIsFolder), a file that cannot be started
// (shellNotRunnable) or a program that does not answer "-version" with a
// SQLite version line (shellNotSqlite). That program is asked once per process
// and path, with a deadline: the user named it, and any program can be there.
std::optional<MailIndexQueryError> unusableShell();

// What lies at the index path, as far as the file itself tells. A query that
// fails on an empty file, or on one that is no database or holds none of the
// mail client's tables, fails for that reason and not for the query's: the
// user is told about the file instead of the shell's SQL error.
enum class IndexFileState {
    missing,
    empty, // a file of 0 bytes
    notAMailIndex, // not a regular file, no SQLite database, or without the tables "messages" and "mailboxes"
    mailIndex, // a database with both tables, or one that cannot be told now (locked, not opened)
};
IndexFileState indexFileState(const QString& envelopeIndexPath);

// The index's stamp: its files' modification times and sizes, read from their
// metadata alone, so the question opens nothing and makes nothing beside the
// index (the mail client may hold it open). A log of 0 bytes counts as none:
// SQLite makes it empty when a connection opens the index, before anything is
// written. None when no regular file is at the path.
std::optional<MailIndexStamp> indexStamp(const QString& envelopeIndexPath);

// What a scan of the given accounts (every account for none) reads of the
// index, as the SHA-256 of it in lower-case hex: the columns of each of the
// accounts' message rows that the scan's query reads from the row, in row
// order, and the whole URL of each mailbox those rows lie in. Two readings
// differ when a message of those accounts arrived, went, moved or changed
// its date or size, or a mailbox of theirs was renamed; they are the same
// when the mail client only folded its log into the index, changed what no
// scan reads (a message marked read) or changed another account. Opened as
// every reading of the index is, so nothing is made beside it. None when it
// cannot be read.
std::optional<QString> indexContentDigest(const QString& envelopeIndexPath, const QList<QString>& accountURLPrefixes);

// The same digest read in two steps, so that a scan can read the index
// beside it: the constructor opens the index and reads its first row, which
// fixes the moment the whole digest describes (both its readings are one
// transaction); finish() reads the rest and gives the digest, once. What the
// mail client writes after the constructor returned is not in it, however
// late finish() runs: a scan that begins reading after the constructor has
// read at least what the digest describes.
class IndexContentDigestReading {
public:
    IndexContentDigestReading(const QString& envelopeIndexPath, const QList<QString>& accountURLPrefixes);
    ~IndexContentDigestReading();
    IndexContentDigestReading(const IndexContentDigestReading&) = delete;
    IndexContentDigestReading& operator=(const IndexContentDigestReading&) = delete;

    std::optional<QString> finish();

private:
    struct Reading;
    std::unique_ptr<Reading> m_reading; // none when the index could not be read, or once finished
};

} // namespace MailDataScanner
