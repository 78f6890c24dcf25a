#pragma once

#include "platform/RegularFileRead.h"
#include "records/ArchiveIndexReader.h"

#include <QString>

#include <optional>

struct EmailArchiveIndex;

// "archive-index.json", the list of archived copies at the root of every
// archive location: the run skips what it lists and appends what it writes,
// the library is built from it.
namespace MailEmailArchiver {

inline constexpr const char* indexFileName = "archive-index.json";

// The largest index file read: far beyond any real archive (100,000 records
// take about 100 MB), small enough that a hostile file cannot take the memory.
inline constexpr qint64 indexByteLimit = qint64(2) << 30;

// root + "/archive-index.json".
QString indexPath(const QString& root);

// Absent when the location has no index file. A file that cannot be read or
// decoded throws ArchiveLocationError and is left exactly as it is; so does
// anything but a regular file at the name (a link, a FIFO, a device) and a
// file larger than indexByteLimit.
// With `content`, the file's bytes as read are handed back too (the library
// keeps them as its copy of the index without writing the records again).
std::optional<EmailArchiveIndex> loadIndex(const QString& root, QByteArray* content = nullptr);
// The same, its records read straight into the library's entries of `root`
// (see ArchiveIndexReader::readEntries).
// With `identity`, which file was read (none when it changed as it was
// read), so that it can be copied later without holding its bytes.
std::optional<ArchiveIndexReader::IndexEntries> loadIndexEntries(const QString& root, QByteArray* content = nullptr,
                                                                 RegularFileRead::FileIdentity* identity = nullptr);

// The same as loadIndex, unless the file holds exactly `known` (the bytes a
// save of this process wrote): then nothing is decoded and `unchanged` is set.
std::optional<EmailArchiveIndex> loadIndexUnlessHolding(const QString& root, const QByteArray& known, bool& unchanged);

// Writes the index atomically (pretty, sorted keys, slashes unescaped,
// whole-second UTC dates), hides it from the file browser where the platform
// can, flushes it, and returns its path. Throws ArchiveLocationError when nothing
// could be put in place; the earlier file then stays as it was. With
// `written`, the bytes put in place are handed back.
QString saveIndex(const EmailArchiveIndex& index, const QString& root, QByteArray* written = nullptr);

} // namespace MailEmailArchiver
